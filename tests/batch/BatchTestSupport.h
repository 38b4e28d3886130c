// Scratch folders, pictures and documents for the save tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppMessages.h"
#include "app/AppTestEnv.h"
#include "core/ImageBuffer.h"
#include "core/ImageInfo.h"
#include "core/QWDoc.h"
#include "platform/Text.h"

namespace batchtest {

// A file that cannot be opened reads as an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::u16string& path) {
  std::ifstream f(platform::ToUtf8(path), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held; its folder has to exist beforehand, since opening the stream
// creates none.
inline void WriteBytes(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(platform::ToUtf8(path), std::ios::binary);
  f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A picture whose every pixel differs, with the given alpha.
inline ImageBGRA16 Pattern16(int32_t w, int32_t h, uint16_t alpha = 0xFFFF) {
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // The factors spread the small coordinates over the 16-bit range: pixel (2, 1) gets 600,
      // 500, 600. The first value wraps from x = 219 and the second from y = 132.
      p[0] = (uint16_t)(x * 300);
      p[1] = (uint16_t)(y * 500);
      p[2] = (uint16_t)((x + y) * 200);
      p[3] = alpha;
    }
  return img;
}

// Returns void because ASSERT_TRUE needs it; a failure leaves only this helper, and the calling
// test goes on.
inline void OneLayerDocument(CQWDoc& doc, int32_t w, int32_t h, uint16_t alpha = 0xFFFF) {
  ImageBGRA16 p = Pattern16(w, h, alpha);
  ASSERT_TRUE(doc.AddLayer(&p, u"Background", -1));
  p.Free();
}

// An ASCII text item (tag, text).
inline std::unique_ptr<ExifItem> TextItem(uint32_t tag, const char* text) {
  auto item = std::make_unique<ExifItem>();
  item->tag = tag;
  item->unitKind = kExifUnitText;
  item->type = 2;
  // The length counts the terminating zero, so "abc" is stored as 4 bytes. EXPECT is used because
  // ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(item->SetValue((const uint8_t*)text, (uint32_t)std::strlen(text) + 1));
  return item;
}

struct Info : ImageInfo {
  Info() { Init(); }
  ~Info() { Release(); }
};

// The messages asked for while one is alive; answers |answer|.
struct Messages {
  // Static because the handler is a plain function pointer and has no object to write to.
  static inline std::vector<std::u16string> shown;
  static inline int answer = 6;
  static int Show(const char16_t* text, int, int) {
    shown.push_back(text ? text : u"");
    return answer;
  }
  AppShowMessageHandlerScope scope{&Messages::Show};
  // Clears what an earlier test left behind, so a test that wants another answer sets it after
  // constructing this.
  Messages() {
    shown.clear();
    answer = 6;
  }
};

class SaveTest : public ::testing::Test {
 protected:
  AppTestEnv env;
  std::u16string Dir() const { return platform::FromUtf8(env.root) + u"/"; }
};

}  // namespace batchtest
