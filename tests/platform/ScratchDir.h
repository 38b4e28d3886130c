// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#pragma once
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/Text.h"

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/qvtest.XXXXXX";
    if (mkdtemp(tmpl)) m_path = tmpl;
  }
  ~ScratchDir() {
    if (m_path.empty()) return;
    // Restore permissions a test may have taken away, then remove the tree.
    nftw(m_path.c_str(), [](const char* p, const struct stat* st, int, FTW*) {
      if (S_ISDIR(st->st_mode)) chmod(p, 0700);
      return 0;
    }, 16, FTW_PHYS);
    nftw(m_path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& utf8() const { return m_path; }
  // |name| appended after a '/'.
  std::u16string operator/(const std::u16string& name) const { return platform::FromUtf8(m_path) + u"/" + name; }
  std::u16string path() const { return platform::FromUtf8(m_path); }

 private:
  std::string m_path;
};
