// The plug-in exchange: the file's colour numbers, refused files, and the edit and cut-out
// starts in the headless main window up to the result the host finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ShellWindowFixture.h"
#include "app/AppText.h"
#include "app/PluginExchange.h"
#include "editor/EditView.h"
#include "masks/BlueMaskPage.h"
#include "platform/Text.h"

namespace {

using namespace shelltest;

// Appends |v| low byte first. The cast to unsigned makes a negative number shift as its plain bit
// pattern: -2 goes out as FE FF FF FF, and 300 as 2C 01 00 00.
void PutI32(std::vector<uint8_t>& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

// An exchange file's bytes: the header, then |samples| (R, G, B (, A) per pixel).
std::vector<uint8_t> ExchangeBytes(int32_t w, int32_t h, int channels, const std::vector<uint16_t>& samples) {
  // Nine header bytes: two 32-bit numbers and one byte for the channels. Nothing here compares the
  // header with the number of samples, so the refusal tests can build files whose two parts
  // disagree.
  std::vector<uint8_t> b;
  PutI32(b, w);
  PutI32(b, h);
  b.push_back((uint8_t)channels);
  for (uint16_t s : samples) {
    b.push_back((uint8_t)s);
    b.push_back((uint8_t)(s >> 8));
  }
  return b;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete before the caller hands its path on. An older file at the path is replaced.
  std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}

// A host's picture: mid-tones (the curves' toe would cost more bits) that differ per pixel and
// channel; alpha falls off to the right.
std::vector<uint16_t> HostSamples(int32_t w, int32_t h, int channels) {
  // The values depend on the position alone, so a test can call this again for the expected
  // samples instead of keeping the first result. The colours of a pixel are the same with three
  // and with four channels.
  std::vector<uint16_t> s;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Red stays within 20000 to 59999, as the remainder is below 40000; green and blue are
      // bounded the same way, so no cast wraps.
      s.push_back((uint16_t)(20000 + (x * 911 + y * 57) % 40000));
      s.push_back((uint16_t)(30000 + (y * 613) % 30000));
      s.push_back((uint16_t)(45000 - (x * 377 + y * 101) % 25000));
      // Falls from 65535 to 3535 over 32 columns and then starts again; column 15 holds 35535.
      if (channels == 4) s.push_back((uint16_t)(65535 - (x % 32) * 2000));
    }
  return s;
}

// What a result file holds. All zero with no samples means that the file was shorter than its
// header.
struct ReadBack {
  int32_t width = 0, height = 0;
  int channels = 0;
  std::vector<uint16_t> samples;
};

ReadBack ReadResult(const std::string& path) {
  ReadBack r;
  const std::vector<uint8_t> b = ReadBytes(path);
  if (b.size() < 9) return r;
  // Copies the numbers in the machine's own byte order, which matches PutI32 on a little-endian
  // machine.
  std::memcpy(&r.width, b.data(), 4);
  std::memcpy(&r.height, b.data() + 4, 4);
  r.channels = b[8];
  // Takes whatever samples follow the header and drops an odd last byte. The count is not held
  // against width and height, so callers check samples.size() before they index.
  for (size_t i = 9; i + 1 < b.size(); i += 2) r.samples.push_back((uint16_t)(b[i] | b[i + 1] << 8));
  return r;
}

}  // namespace

TEST(PluginExchangeNumbers, ReadAndWrittenSamples) {
  std::vector<uint16_t> table(65536);
  // One entry for every 16-bit sample. The counter is an int because a uint16_t could not reach
  // 65536 and the loop would not end.
  for (int v = 0; v < 65536; ++v) table[v] = (uint16_t)SrgbToLinear(v);
  struct Case {
    uint16_t in[4];
    int channels;
    uint16_t linear[4];  // B, G, R, A
    uint16_t back[4];    // R, G, B, A
  };
  // The expected numbers are exact: 32768 decodes to 14027 and comes back as 32767, full scale
  // comes back as 65534, while alpha keeps its value. The three-channel case has 0 in its fourth
  // input, so reading that slot by mistake would give 0 instead of 65535.
  const Case cases[] = {
      {{32768, 32768, 32768, 32768}, 4, {14027, 14027, 14027, 32768}, {32767, 32767, 32767, 32768}},
      {{65535, 65535, 65535, 65535}, 4, {65535, 65535, 65535, 65535}, {65534, 65534, 65534, 65535}},
      {{0, 0, 0, 0}, 4, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // Three channels read as opaque.
      {{32768, 32768, 32768, 0}, 3, {14027, 14027, 14027, 65535}, {32767, 32767, 32767, 65535}},
  };
  for (const Case& c : cases) {
    uint16_t linear[4], back[4];
    DecodeExchangePixel(c.in, c.channels, table.data(), linear);
    // Copied into vectors because EXPECT_EQ on plain arrays would compare their addresses.
    EXPECT_EQ(std::vector<uint16_t>(linear, linear + 4), std::vector<uint16_t>(c.linear, c.linear + 4)) << c.in[0];
    EncodeExchangePixel(linear, back);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 4), std::vector<uint16_t>(c.back, c.back + 4)) << c.in[0];
  }
  // Saturated colours go through the primaries' matrix and stay in range.
  const uint16_t red[4] = {65535, 0, 0, 65535};
  uint16_t linear[4], back[4];
  DecodeExchangePixel(red, 4, table.data(), linear);
  EXPECT_EQ(linear[1], 0);
  EXPECT_EQ(linear[0], 0);
  // Red sits in the third slot, since decoded pixels are in B, G, R, A order. The product is cut
  // to 46867, not rounded.
  EXPECT_EQ(linear[2], (uint16_t)(65535 * 0.715146));
  EncodeExchangePixel(linear, back);
  EXPECT_EQ(back[0], 65534);
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[2], 0);
  // The curves' linear toe on both sides.
  EXPECT_EQ(SrgbToLinear(1000), (int)(1000 / 65535.0 / 12.92 * 65535));
  // Both inputs are small enough for the straight part of the curves, where 12.92 is the only
  // factor: 1000 / 12.92 is cut to 77. The expected values go through the same double arithmetic
  // and cut, so they can be compared exactly.
  EXPECT_EQ(LinearToSrgb(100), (int)(100 / 65535.0 * 12.92 * 65535));
}

// For tests that call ReadExchangeFile and WriteExchangeFile directly, with no main window.
// GoogleTest builds a new fixture object for each test, so none shares an |env| with another.
class PluginExchangeFileTest : public ::testing::Test {
 protected:
  AppTestEnv env;
};

TEST_F(PluginExchangeFileTest, WrittenFileReadsBackAndIsDeletedAfterReading) {
  const int32_t w = 300, h = 70;  // several bands of the parallel conversion
  const std::string path = env.Path8("exchange.raw");
  WriteBytes(path, ExchangeBytes(w, h, 4, HostSamples(w, h, 4)));
  ImageBGRA16 image;
  int channels = 0;
  ASSERT_EQ(ReadExchangeFile(platform::FromUtf8(path).c_str(), &image, &channels), 1);
  EXPECT_EQ(channels, 4);
  // Checked before the write below, which puts a new file at the same path.
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  ASSERT_EQ(WriteExchangeFile(platform::FromUtf8(path).c_str(), &image), 1);
  image.Free();
  const ReadBack r = ReadResult(path);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
  EXPECT_EQ(r.channels, 4);
  const std::vector<uint16_t> host = HostSamples(w, h, 4);
  // Must stop the test on a mismatch, as the loop indexes both vectors by the host's count.
  ASSERT_EQ(r.samples.size(), host.size());
  int worst = 0;
  for (size_t i = 0; i < host.size(); ++i) {
    if (i % 4 == 3) {
      ASSERT_EQ(r.samples[i], host[i]) << "alpha passes unchanged at " << i;
    } else {
      // Collects the largest error over all colours, so a loss of precision gives one failure with
      // its size instead of thousands.
      worst = std::max(worst, std::abs((int)r.samples[i] - (int)host[i]));
    }
  }
  // The round trip through the document's linear samples costs the last bits only.
  EXPECT_LE(worst, 8);
}

TEST_F(PluginExchangeFileTest, BrokenFilesAreRefusedAndStillDeleted) {
  const std::vector<uint16_t> px2x2 = HostSamples(2, 2, 4);
  std::vector<uint8_t> truncatedHeader = ExchangeBytes(2, 2, 4, {});
  // Cuts the header in the middle of the height.
  truncatedHeader.resize(6);
  std::vector<uint8_t> shortBody = ExchangeBytes(2, 2, 4, px2x2);
  // The header is whole and asks for 32 bytes of samples; 31 are left.
  shortBody.resize(shortBody.size() - 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The 2-channel and 70000-pixel files carry as many samples as their headers ask for, so only
  // the header can be the reason to refuse them. In the overflow case 16384 * 8 bytes * 0x7FFFFFFF
  // is close to 2^48; kept in 32 bits it would wrap to -131072.
  const Case cases[] = {
      {"empty", {}},
      {"truncated header", truncatedHeader},
      {"5 channels", ExchangeBytes(2, 2, 5, HostSamples(2, 2, 4))},
      {"2 channels", ExchangeBytes(2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"0 x 0", ExchangeBytes(0, 0, 4, {})},
      {"negative height", ExchangeBytes(2, -2, 4, px2x2)},
      {"70000-pixel row", ExchangeBytes(70000, 1, 3, std::vector<uint16_t>(70000 * 3, 30000))},
      {"size overflow", ExchangeBytes(16384, 0x7FFFFFFF, 4, px2x2)},
      {"short body", shortBody},
  };
  const std::string path = env.Path8("bad.raw");
  for (const Case& c : cases) {
    WriteBytes(path, c.bytes);
    ImageBGRA16 image;
    // The target already holds a picture and |channels| a count no file can have, so a reader that
    // touches either before it has accepted the whole file is noticed.
    ASSERT_TRUE(image.Create(3, 3));
    uint8_t* before = image.data;
    int channels = -1;
    EXPECT_EQ(ReadExchangeFile(platform::FromUtf8(path).c_str(), &image, &channels), 0) << c.what;
    EXPECT_EQ(image.data, before) << c.what << ": the target stays";
    EXPECT_EQ(image.width, 3) << c.what;
    EXPECT_EQ(channels, -1) << c.what;
    EXPECT_NE(platform::LastFailure().m_domain, nullptr) << c.what;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    // A refused read leaves the 3 x 3 buffer with its owner, so it is freed here on each pass.
    image.Free();
  }
  // A missing file and a folder are no exchange files; the folder stays.
  ImageBGRA16 image;
  int channels = 0;
  // The last case above ended with its file deleted, so nothing is at |path| now. The folder made
  // next needs the name free as well.
  EXPECT_EQ(ReadExchangeFile(platform::FromUtf8(path).c_str(), &image, &channels), 0);
  std::filesystem::create_directory(path);
  EXPECT_EQ(ReadExchangeFile(platform::FromUtf8(path).c_str(), &image, &channels), 0);
  // The folder is empty, so a plain std::filesystem::remove on the path would have taken it away.
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(PluginExchangeFileTest, FailedWriteLeavesNothingAndAnOldFileIntact) {
  ImageBGRA16 image;
  ASSERT_TRUE(image.Create(4, 4));
  std::memset(image.data, 0x40, image.byteSize);
  // No folder to write into.
  EXPECT_EQ(WriteExchangeFile(env.Path("gone/exchange.raw").c_str(), &image), 0);
  // The writer must not create the missing parent folder either.
  EXPECT_FALSE(std::filesystem::exists(env.Path8("gone")));
  // A read-only folder: the file there stays as it was, and no temporary file is left.
  if (geteuid() != 0) {
    // Left out for root, whom the permission bits of a folder do not stop.
    std::filesystem::create_directory(env.Path8("ro"));
    WriteBytes(env.Path8("ro/exchange.raw"), {1, 2, 3});
    // Blocks new entries in the folder but not writing to the file already there, so a writer that
    // opened the old file in place would be caught by the content check below. The file has to be
    // made before this call.
    chmod(env.Path8("ro").c_str(), 0555);
    EXPECT_EQ(WriteExchangeFile(env.Path("ro/exchange.raw").c_str(), &image), 0);
    EXPECT_EQ(ReadBytes(env.Path8("ro/exchange.raw")), (std::vector<uint8_t>{1, 2, 3}));
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(env.Path8("ro"))) ++entries;
    EXPECT_EQ(entries, 1);
    // Without write permission the folder could not be emptied later.
    chmod(env.Path8("ro").c_str(), 0755);
  }
  // Nothing to write.
  ImageBGRA16 empty;
  // |empty| had no Create call and so has no pixels.
  EXPECT_EQ(WriteExchangeFile(env.Path("exchange.raw").c_str(), &empty), 0);
  EXPECT_FALSE(std::filesystem::exists(env.Path8("exchange.raw")));
  image.Free();
}

// The starts in the main window, on the headless backend.
class PluginStartTest : public ShellWindowTest {
 protected:
  // The path the host and the program share. Start sets it; tests that need a missing or broken
  // file set it themselves and call StartOn.
  std::string exchange;
  // Writes the exchange file and runs the start-up of |mode| on it.
  void Start(int mode, int32_t w, int32_t h, int channels) {
    // Lies in a folder of its own, which tests remove to make the write of the result fail.
    exchange = env.Path8("host/exchange.tmp");
    std::filesystem::create_directories(env.Path8("host"));
    WriteBytes(exchange, ExchangeBytes(w, h, channels, HostSamples(w, h, channels)));
    StartOn(mode);
  }
  void StartOn(int mode) {
    // The previous window goes before the next one is built, so a test may start more than once.
    dlg.reset();
    StartArguments args;
    args.startMode = mode;
    const std::u16string p = platform::FromUtf8(exchange);
    std::copy(p.begin(), p.end(), args.path);
    dlg = std::make_unique<TestDlg>(args);
    dlg->m_startRenderThread = 0;
    dlg->m_exitWaitMs = 200;
    dlg->m_destroyPauseMs = 0;
    ASSERT_TRUE(dlg->CreateRenderWindow(std::make_unique<platform::HeadlessWindow>()));
    SetAppShowMessageHandler(&Asked::Show);
    // Runs the staged start-up by hand instead of waiting for the timer, so the page or the
    // message is there when this returns. The message handler has to be set before it.
    dlg->OnTimer(kStartupTimerId);
  }
  // Null when no page is open or the current one is of another type; tests check for that before
  // they use it.
  CBlueMaskPage* CutoutPage() { return dynamic_cast<CBlueMaskPage*>(dlg->m_tabFrame.CurrentPage()); }
  // Hands the page a button message carrying |id| directly, so no button sprite or mouse position
  // takes part.
  static void Click(CMessageSprite* page, int32_t id) { page->OnNotify(SpriteMessage{nullptr, page, SM_BUTTON_CLICKED, 0, (uint64_t)id, 0}); }
  // Makes the left half of the working image transparent, as a cut-out would.
  static void CutLeftHalf(CMaskPage* page) {
    // A reference, so the page's own pixels change and its OK handler sees the cut.
    ImageBGRA16& w = page->m_set.m_working;
    for (int32_t y = 0; y < w.height; ++y)
      for (int32_t x = 0; x < w.width / 2; ++x) w.Pixel(x, y)[3] = 0;
  }
  bool Exists(const std::string& p) const { return std::filesystem::exists(p); }
};

TEST_F(PluginStartTest, EditStartOpensARestrictedPageAndTheApplyButtonHandsTheLayerBack) {
  Start(1, 40, 30, 3);
  EXPECT_FALSE(Exists(exchange));
  EXPECT_EQ(dlg->m_albumPage, nullptr);
  // The flag stays 0 although the picture has three channels, as it does in ThreeChannelCutout's
  // case only for mode 2.
  EXPECT_EQ(dlg->m_threeChannelCutout, 0);  // an edit start keeps no cut-out flag
  CSEditPage* page = dlg->GetCurrentEditPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->m_bPluginMode, 1);
  ASSERT_EQ(page->m_doc.LayerCount(), 1);
  CQWLayer* layer = page->m_doc.GetLayer(0);
  EXPECT_EQ(std::u16string(FixedText(layer->name, 32)), LookupString(u"pluginLayer"));
  EXPECT_EQ(layer->floating, 0);
  EXPECT_EQ(page->m_doc.width, 40);
  EXPECT_EQ(page->m_doc.height, 30);
  EXPECT_EQ(layer->pixels.Pixel(5, 5)[3], 65535);
  // An edit: the layer's top row turns black.
  for (int32_t x = 0; x < 40; ++x) std::memset(layer->pixels.Pixel(x, 0), 0, 6);
  // The loop cleared 6 of each pixel's 8 bytes, the three colours, and left alpha alone. The
  // command then writes the file and ends the window within this call.
  page->m_view.OnCommand(kEditPluginApply);
  EXPECT_EQ(dlg->ended, 1);
  const ReadBack r = ReadResult(exchange);
  EXPECT_EQ(r.width, 40);
  EXPECT_EQ(r.height, 30);
  // Three channels came in but four go back, with alpha at full.
  ASSERT_EQ(r.channels, 4);
  ASSERT_EQ(r.samples.size(), 40u * 30 * 4);
  EXPECT_EQ(r.samples[0] + r.samples[1] + r.samples[2], 0);
  const std::vector<uint16_t> host = HostSamples(40, 30, 3);
  // Pixel (7, 10), number 407: its samples start at 1628 in the result but at 1221 in the host's
  // picture, because the two have different channel counts.
  const size_t px = 40 * 10 + 7;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.samples[px * 4 + c], host[px * 3 + c], 8) << c;
  EXPECT_EQ(r.samples[px * 4 + 3], 65535);
  EXPECT_TRUE(Asked::texts.empty());
}

TEST_F(PluginStartTest, EditWriteThatFailsShowsUnexpectedAndKeepsThePage) {
  Start(1, 8, 8, 4);
  CSEditPage* page = dlg->GetCurrentEditPage();
  ASSERT_NE(page, nullptr);
  // The picture is already in memory, so losing the folder only breaks the write.
  std::filesystem::remove_all(env.Path8("host"));
  page->m_view.OnCommand(kEditPluginApply);
  EXPECT_EQ(dlg->ended, 0);
  ASSERT_EQ(Asked::texts.size(), 1u);
  EXPECT_EQ(Asked::texts[0], LookupString(u"unexpect"));
  // The same page object is still current, so the user's edits survive the failed write.
  EXPECT_EQ(dlg->GetCurrentEditPage(), page);
  // The folder is back: the next try goes through.
  std::filesystem::create_directories(env.Path8("host"));
  page->m_view.OnCommand(kEditPluginApply);
  EXPECT_EQ(dlg->ended, 1);
  EXPECT_EQ(ReadResult(exchange).width, 8);
}

TEST_F(PluginStartTest, BrokenOrMissingExchangeFileShowsUnexpectedAndOpensNothing) {
  for (int mode : {1, 2}) {
    exchange = env.Path8("host/missing.tmp");
    // Cleared on each pass, as the message of the first mode would otherwise count for the second.
    Asked::texts.clear();
    StartOn(mode);
    EXPECT_EQ(dlg->m_tabFrame.PageCount(), 0) << mode;
    ASSERT_EQ(Asked::texts.size(), 1u) << mode;
    EXPECT_EQ(Asked::texts[0], LookupString(u"unexpect"));
    EXPECT_EQ(dlg->ended, 0);
  }
  std::filesystem::create_directories(env.Path8("host"));
  exchange = env.Path8("host/five.tmp");
  WriteBytes(exchange, ExchangeBytes(2, 2, 5, HostSamples(2, 2, 4)));
  Asked::texts.clear();
  StartOn(1);
  EXPECT_EQ(dlg->m_tabFrame.PageCount(), 0);
  EXPECT_EQ(Asked::texts.size(), 1u);
  EXPECT_FALSE(Exists(exchange));
}

TEST_F(PluginStartTest, ThreeChannelCutoutWritesThePsdBesideTheExchangePath) {
  Start(2, 48, 32, 3);
  EXPECT_EQ(dlg->m_threeChannelCutout, 1);
  CBlueMaskPage* page = CutoutPage();
  ASSERT_NE(page, nullptr);
  // The completion function is what sets this page apart from one opened over an edit page, which
  // is null here.
  EXPECT_EQ(page->m_pCompletion, &PluginMattingDone);
  EXPECT_EQ(page->m_pEditPage, nullptr);
  CutLeftHalf(page);
  Click(page, kMaskOkId);
  EXPECT_EQ(dlg->ended, 1);
  // The suffix is added to the full name and does not replace .tmp.
  const std::string psd = exchange + ".24bit.psd";
  ASSERT_TRUE(Exists(psd));
  EXPECT_FALSE(Exists(exchange)) << "no exchange file for a three-channel cut-out";
  const std::vector<uint8_t> b = ReadBytes(psd);
  // A PSD header is 26 bytes long, so the reads below stay inside the file.
  ASSERT_GT(b.size(), 26u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "8BPS");
  // Height and width, big-endian, at 14 and 18.
  EXPECT_EQ(b[14] << 24 | b[15] << 16 | b[16] << 8 | b[17], 32);
  EXPECT_EQ(b[18] << 24 | b[19] << 16 | b[20] << 8 | b[21], 48);
  // An outside reader agrees, when there is one.
  if (std::system("test -x /usr/bin/identify") == 0) {
    // [0] asks for the first image alone; a PSD with layers would otherwise give one line for
    // each.
    const std::string cmd = "/usr/bin/identify -format '%w x %h\\n' '" + psd + "[0]' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(line), "48 x 32\n");
  }
}

TEST_F(PluginStartTest, FourChannelCutoutWritesTheMatteIntoTheExchangeFile) {
  Start(2, 20, 10, 4);
  EXPECT_EQ(dlg->m_threeChannelCutout, 0);
  CBlueMaskPage* page = CutoutPage();
  ASSERT_NE(page, nullptr);
  CutLeftHalf(page);
  Click(page, kMaskOkId);
  EXPECT_EQ(dlg->ended, 1);
  EXPECT_FALSE(Exists(exchange + ".24bit.psd"));
  const ReadBack r = ReadResult(exchange);
  ASSERT_EQ(r.samples.size(), 20u * 10 * 4);
  // The cut half is clear; the other keeps the host's own alpha.
  EXPECT_EQ(r.samples[(5 * 20 + 3) * 4 + 3], 0);
  // Row 5, column 15 is right of the cut, which covers columns 0 to 9, so its alpha is still
  // 35535.
  EXPECT_EQ(r.samples[(5 * 20 + 15) * 4 + 3], 65535 - 15 * 2000);
}

TEST_F(PluginStartTest, CutoutWithoutTransparencyOrCancelledEndsWithNothingWritten) {
  // OK with the matte untouched.
  Start(2, 16, 16, 3);
  ASSERT_NE(CutoutPage(), nullptr);
  Click(CutoutPage(), kMaskOkId);
  EXPECT_EQ(dlg->ended, 1);
  // Cancel, confirmed, after a cut.
  Start(2, 16, 16, 4);
  ASSERT_NE(CutoutPage(), nullptr);
  CutLeftHalf(CutoutPage());
  // Set before the click, because the question is asked and answered inside it.
  Asked::next = 6;
  Click(CutoutPage(), kMaskCancelId);
  // The messages are not cleared between the two starts, so a count of one also shows that the OK
  // run brought up none.
  ASSERT_EQ(Asked::texts.size(), 1u);
  EXPECT_EQ(Asked::texts[0], LookupString(u"cancelmatwar"));
  EXPECT_EQ(dlg->ended, 1);
  EXPECT_FALSE(Exists(exchange));
  // The name is the same for both starts, so this covers the OK run too.
  EXPECT_FALSE(Exists(exchange + ".24bit.psd"));
}

TEST_F(PluginStartTest, CutoutWriteThatFailsKeepsThePageForAnotherTry) {
  Start(2, 16, 16, 3);
  CBlueMaskPage* page = CutoutPage();
  ASSERT_NE(page, nullptr);
  CutLeftHalf(page);
  std::filesystem::remove_all(env.Path8("host"));
  Click(page, kMaskOkId);
  EXPECT_EQ(dlg->ended, 0);
  ASSERT_EQ(Asked::texts.size(), 1u);
  EXPECT_EQ(Asked::texts[0], LookupString(u"unexpect"));
  EXPECT_EQ(CutoutPage(), page);
  std::filesystem::create_directories(env.Path8("host"));
  // The second click works on the same page and its cut, with no new start; the folder is all that
  // changed.
  Click(page, kMaskOkId);
  EXPECT_EQ(dlg->ended, 1);
  EXPECT_TRUE(Exists(exchange + ".24bit.psd"));
}
