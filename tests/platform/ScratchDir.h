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
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    // Restore permissions a test may have taken away, then remove the tree.
    nftw(path_.c_str(), [](const char* p, const struct stat* st, int, FTW*) {
      if (S_ISDIR(st->st_mode)) chmod(p, 0700);
      return 0;
    }, 16, FTW_PHYS);
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& utf8() const { return path_; }
  // |name| appended after a '/'.
  std::u16string operator/(const std::u16string& name) const { return platform::FromUtf8(path_) + u"/" + name; }
  std::u16string path() const { return platform::FromUtf8(path_); }

 private:
  std::string path_;
};
