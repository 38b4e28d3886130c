// The clipboard against another X11 program (xclip). These run only when
// QV_X11_CLIPBOARD_TESTS=1 says a disposable X server is there (tests/smoke/clipboard.sh runs
// them under Xvfb); they never touch the clipboard of a desktop otherwise.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "core/ByteStream.h"
#include "core/Clipboard.h"
#include "core/ImageCodec.h"
#include "platform/Clipboard.h"
#include "platform/Text.h"

namespace {

// With |input| the command reads it on standard input and the result is an empty string; without
// it the result is all the command printed. A pipe that cannot be opened yields a marker text,
// which then shows up in the failed comparison.
std::string Shell(const std::string& cmd, const std::string* input = nullptr) {
  FILE* p = popen(cmd.c_str(), input ? "w" : "r");
  if (!p) return "<popen failed>";
  std::string out;
  if (input) {
    fwrite(input->data(), 1, input->size(), p);
  } else {
    // Appending by count keeps the zero bytes inside a PNG.
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  }
  // Waits for the command to end, so whatever it does before exiting is done when Shell returns.
  pclose(p);
  return out;
}

// The calling thread blocks in Shell while xclip asks our clipboard for the data, so the clipboard
// has to answer requests without help from this thread. The timeout turns an owner that never
// answers into short or empty output instead of a hung test.
std::string XclipOut(const std::string& type) {
  return Shell("timeout 10 xclip -selection clipboard -o -t '" + type + "'");
}

// xclip puts |data| on the clipboard from a background process; returns once the clipboard
// offers it (we empty the clipboard first, so that the type showing up means xclip has it).
bool XclipIn(const std::string& type, const std::string& data) {
  platform::SystemClipboard().SetContent({});
  Shell("timeout 10 xclip -selection clipboard -i -t '" + type + "'", &data);
  // Up to 100 looks with 30 ms between them, so about three seconds before giving up.
  for (int i = 0; i < 100; ++i) {
    std::vector<std::string> types;
    if (platform::SystemClipboard().GetTypes(types) && platform::HasClipboardType(types, type)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

// |length| counts bytes and includes the terminator, so the loop stops one unit early: "ab"
// arrives as 6 bytes and units are taken at offsets 0 and 2. A missing block gives an empty
// string.
std::u16string UnicodeCopy() {
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> block = GetClipboardCopy(CF_UNICODETEXT, &length);
  std::u16string text;
  for (uint32_t i = 0; block && i + 2 < length; i += 2) text += (char16_t)GetU16(block.get() + i);
  return text;
}

// Random colour hardly compresses: 700 x 500 pixels carry 1,050,000 bytes of it, just above the
// 1,048,576 that PicturesTravelAsPng demands of its PNG. The fixed seed gives the same picture on
// each run, and the caller frees it.
ImageBGRA8 Noise(int w, int h) {
  ImageBGRA8 img;
  img.Create(w, h);
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < img.byteSize; ++i) img.data[i] = (uint8_t)rng();
  for (uint32_t i = 0; i < img.pixelCount; ++i) img.data[i * 4 + 3] = 255;
  return img;
}

// Puts an X11 clipboard in place for one test and gives the previous one back afterwards.
// GoogleTest runs TearDown even when SetUp skipped or failed, so m_installed records whether there
// is anything to undo; without it a skipped test would install the empty m_previous.
class ClipboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* on = getenv("QV_X11_CLIPBOARD_TESTS");
    if (!on || strcmp(on, "1") != 0) GTEST_SKIP() << "needs a disposable X server (tests/smoke/clipboard.sh)";
    auto x11 = platform::CreateX11Clipboard();
    ASSERT_TRUE(x11) << "no X11 display";
    m_previous = platform::InstallClipboard(std::move(x11));
    m_installed = true;
  }
  void TearDown() override {
    if (!m_installed) return;
    // Has to come before the swap below, while SystemClipboard() still means the X11 one.
    platform::SystemClipboard().SetContent({});  // lets a waiting xclip end
    platform::InstallClipboard(std::move(m_previous));
  }
  std::unique_ptr<platform::Clipboard> m_previous;
  bool m_installed = false;
};

TEST_F(ClipboardX11, TextGoesToAndComesFromOtherPrograms) {
  const std::u16string text = u"Grüße aus Quorvane € \U0001F600";
  // The block carries its terminator and is measured in bytes, two per unit. The other program
  // must get the text without that terminator. The euro sign takes three bytes in UTF-8, and the
  // emoji is a surrogate pair that must become one four-byte sequence.
  const std::u16string block = text + u'\0';
  ASSERT_EQ(PutClipboardData(CF_UNICODETEXT, block.data(), (uint32_t)block.size() * 2), 1);
  EXPECT_EQ(XclipOut("UTF8_STRING"), platform::ToUtf8(text));
  EXPECT_EQ(XclipOut("text/plain;charset=utf-8"), platform::ToUtf8(text));
  const std::string targets = XclipOut("TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_NE(targets.find("TIMESTAMP"), std::string::npos) << targets;

  ASSERT_TRUE(XclipIn("UTF8_STRING", "from xclip: naïve"));
  EXPECT_EQ(UnicodeCopy(), u"from xclip: naïve");

  // Larger than one request: xclip sends it in INCR chunks.
  std::string big(3 << 20, 'x');
  // A different letter at every 997th place makes a lost or swapped chunk visible, which a run of
  // equal characters would hide.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = (char)('a' + i % 26);
  ASSERT_TRUE(XclipIn("UTF8_STRING", big));
  const std::string got = platform::ToUtf8(UnicodeCopy());
  // Sizes are compared first because they print briefly; the contents go through EXPECT_TRUE so
  // that a mismatch does not print three megabytes.
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
}

TEST_F(ClipboardX11, PicturesTravelAsPng) {
  // Over a megabyte of PNG: the transfer to xclip goes in INCR chunks.
  ImageBGRA8 img = Noise(700, 500);
  ASSERT_EQ(PutClipboardImage(img), 1);
  const std::string png = XclipOut("image/png");
  // Guards the premise of the test: a smaller PNG might not need chunks.
  ASSERT_GT(png.size(), 1u << 20);
  ImageBGRA8 got;
  ASSERT_EQ(DecodeImageMemory(reinterpret_cast<const uint8_t*>(png.data()), (uint32_t)png.size(),
                              platform::kCodecPng, 1000, &got), 1);
  ASSERT_EQ(got.byteSize, img.byteSize);
  EXPECT_EQ(0, memcmp(got.data, img.data, img.byteSize));
  got.Free();

  // A PNG from another program arrives as a bitmap block.
  ASSERT_TRUE(XclipIn("image/png", png));
  // A 40-byte header and four bytes per pixel: 40 + 1,400,000.
  EXPECT_EQ(GetClipboardDataSize(CF_DIB), 40u + img.byteSize);
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> dib = GetClipboardCopy(CF_DIB, &length);
  ASSERT_TRUE(dib);
  ImageBGRA8 back;
  ASSERT_EQ(ReadDibBlock(dib.get(), length, &back), 1);
  EXPECT_EQ(0, memcmp(back.data, img.data, img.byteSize));
  back.Free();
  img.Free();
}

TEST_F(ClipboardX11, FileListsSayCopyOrCut) {
  // Each name ends with a zero and one more zero ends the list. PutClipboardFiles takes the length
  // in characters, unlike PutClipboardData above.
  const std::u16string list = std::u16string(u"/tmp/a b.jpg") + u'\0' + u"/tmp/c.png" + u'\0' + u'\0';
  ASSERT_EQ(PutClipboardFiles(list.data(), (uint32_t)list.size(), 0), 1);
  EXPECT_EQ(XclipOut("x-special/gnome-copied-files"), "cut\nfile:///tmp/a%20b.jpg\nfile:///tmp/c.png");
  EXPECT_EQ(XclipOut("text/uri-list"), "file:///tmp/a%20b.jpg\r\nfile:///tmp/c.png\r\n");

  // The other direction: the first line says copy, and it must come back as a separate drop effect
  // block beside the list of names.
  ASSERT_TRUE(XclipIn("x-special/gnome-copied-files", "copy\nfile:///srv/x.jpg"));
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> block = GetClipboardCopy(CF_HDROP, &length);
  ASSERT_TRUE(block);
  std::vector<std::u16string> names;
  ASSERT_EQ(ReadDropFilesBlock(block.get(), length, &names), 1);
  EXPECT_EQ(names, std::vector<std::u16string>{u"/srv/x.jpg"});
  std::unique_ptr<uint8_t[]> effect = GetClipboardCopy(CF_PREFERRED_DROP_EFFECT, &length);
  ASSERT_TRUE(effect);
  EXPECT_EQ(GetU32(effect.get()), DROPEFFECT_COPY);
}

}  // namespace
