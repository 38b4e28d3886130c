/*
 * Moves a 16-bit picture between an exchange file and the program, converting curve, primaries and
 * channel order on the way. A start function reads the file through ReadPluginExchangeFile and
 * opens an editor or cut-out page on the result. When a cut-out page completes, PluginMattingDone
 * picks the way back: the exchange file, a PSD beside it, or nothing. A successful write leads to
 * EndPluginProcess, which tears the window down before the process exits. Both directions share
 * the curve tables and work in bands of rows.
 */
#include "app/PluginExchange.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/QuorvaneDlg.h"
#include "core/ImageParallel.h"
#include "core/PSDLayerSave.h"
#include "core/QWDoc.h"
#include "masks/MaskPage.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

// Rows are read and written in bands of about this many bytes, each band converted in parallel.
constexpr size_t kBandBytes = 4u << 20;

// So 65535.9 becomes 65535 and -0.7 becomes 0. The value must fit an int64_t before the clamp.
int Clamp16(double v) {
  // Cut toward zero first: the curves and the primaries' matrix are specified that way.
  const int64_t i = (int64_t)v;
  return (int)std::clamp<int64_t>(i, 0, 65535);
}

const char16_t* Text(const char16_t* key) {
  const char16_t* text = LookupString(key);
  return text && text[0] ? text : key;
}

void ShowUnexpected() { AppShowMessage(Text(u"unexpect"), 0, 4); }

// Each table has an entry for every uint16_t, so a 16-bit sample can index it without a range
// check. The two take 256 KB together.
struct CurveTables {
  uint16_t toLinear[65536];
  uint16_t toSrgb[65536];
  CurveTables() {
    for (int v = 0; v < 65536; ++v) {
      toLinear[v] = (uint16_t)SrgbToLinear(v);
      toSrgb[v] = (uint16_t)LinearToSrgb(v);
    }
  }
};

// The first call builds the tables, and the language makes that safe when several threads arrive
// at once. They are not deleted, so they stay usable while static objects are being destroyed.
const CurveTables& Curves() {
  static const auto* tables = new CurveTables();
  return *tables;
}

uint16_t Sample(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
void PutSample(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
int32_t ReadI32(const uint8_t* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
void PutI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

CQuorvaneDlg* MainWindow() { return dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost()); }

// Checks the header against the file's length before allocating pixels, and fills a local picture
// so that |target| changes only after the last row was read.
int ReadOpenedFile(platform::File& file, ImageBGRA16* target, int* channels) {
  uint8_t header[kExchangeHeaderSize];
  if (file.Read(header, sizeof header) != sizeof header) return platform::Fail("plugin", "the exchange file holds no header");
  const int32_t width = ReadI32(header), height = ReadI32(header + 4);
  const int count = header[8];
  if (count != 3 && count != 4) return platform::Fail("plugin", "the exchange file has " + std::to_string(count) + " channels");
  if (width < 1 || height < 1) return platform::Fail("plugin", "the exchange picture has no pixels");
  // That is 16384 pixels with four channels or 21845 with three. It also keeps a row at 131072
  // bytes or less.
  if ((int64_t)width * count > kExchangeRowSamples) return platform::Fail("plugin", "the exchange rows are too wide");
  const uint64_t rowBytes = (uint64_t)width * count * 2;
  // A 100 x 50 picture with three channels has 600-byte rows and needs 9 + 30000 = 30009 bytes. A
  // longer file is accepted and its tail ignored.
  if (file.Length() < kExchangeHeaderSize + rowBytes * (uint64_t)height)
    return platform::Fail("plugin", "the exchange file is shorter than its header says");
  ImageBGRA16 image;
  if (!image.Create(width, height)) return platform::Fail("plugin", "the exchange picture is too large", ENOMEM);
  // For 6000 pixels with four channels a row is 48000 bytes, so a band holds 4194304 / 48000 = 87
  // rows. The last band may be shorter.
  const int32_t bandRows = (int32_t)std::clamp<uint64_t>(kBandBytes / rowBytes, 1, (uint64_t)height);
  std::vector<uint8_t> band;
  if (!platform::TryResize(band, (size_t)(rowBytes * bandRows))) {
    image.Free();
    return 0;
  }
  const uint16_t* table = Curves().toLinear;
  try {
    for (int32_t y0 = 0; y0 < height; y0 += bandRows) {
      const int32_t rows = std::min(bandRows, height - y0);
      file.ReadExact(band.data(), (size_t)(rowBytes * rows));
      // Rows b to e count from the start of the band, hence y0 + r in the picture. Each row writes
      // its own pixels, so the workers do not overlap; |rgb| is local to the call for the same
      // reason.
      ForEachRowBand(rows, width, [&](int32_t b, int32_t e) {
        uint16_t rgb[4];
        for (int32_t r = b; r < e; ++r) {
          const uint8_t* s = band.data() + rowBytes * r;
          uint16_t* d = image.Pixel(0, y0 + r);
          for (int32_t x = 0; x < width; ++x, s += 2 * count, d += 4) {
            for (int c = 0; c < count; ++c) rgb[c] = Sample(s + 2 * c);
            DecodeExchangePixel(rgb, count, table, d);
          }
        }
      });
    }
  } catch (const platform::FileError& e) {
    image.Free();
    return platform::Fail("plugin", e.what(), e.code());
  }
  // From here nothing can fail, so the caller's old picture may go.
  target->Free();
  *target = image;
  *channels = count;
  return 1;
}

}  // namespace

// A straight segment near black, a power curve above it. Sample 1000 is on the segment: 1000 /
// 12.92 = 77.4, cut to 77. LinearToSrgb turns 77 into 994, so a round trip through 16 bits is not
// exact for dark samples.
int SrgbToLinear(int v) {
  double x = v / 65535.0;
  if (x < 0.0404499)
    x = x / 12.92;
  else
    x = std::pow((x + 0.055) / 1.055, 2.4);
  return Clamp16(x * 65535);
}

int LinearToSrgb(int v) {
  double x = v / 65535.0;
  if (x < 0.0031308)
    x = x * 12.92;
  else
    x = 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
  return Clamp16(x * 65535);
}

// The matrix works on linear values, so the table comes first. Green passes unchanged and leaks
// into the other two: full green alone gives B 2697, G 65535, R 18668. rgb[3] is read only with
// four channels, because the caller leaves it unset with three.
void DecodeExchangePixel(const uint16_t* rgb, int channels, const uint16_t* toLinear, uint16_t* bgra) {
  const double r = toLinear[rgb[0]], g = toLinear[rgb[1]], b = toLinear[rgb[2]];
  bgra[0] = (uint16_t)Clamp16(b * 0.958839 + g * 0.041166);
  bgra[1] = (uint16_t)g;
  bgra[2] = (uint16_t)Clamp16(r * 0.715146 + g * 0.284856);
  bgra[3] = channels == 4 ? rgb[3] : 65535;
}

// Undoes the matrix of DecodeExchangePixel, then applies the curve. Equal B, G and R have zero
// differences and stay equal. A colour outside the file's range, such as green with R = 0, gives a
// negative red that Clamp16 turns into 0, which also keeps the table index valid.
void EncodeExchangePixel(const uint16_t* bgra, uint16_t* rgba) {
  const double B = bgra[0], G = bgra[1], R = bgra[2];
  // LinearToSrgb through its table: the same values, without three powers per pixel.
  const uint16_t* toSrgb = Curves().toSrgb;
  rgba[0] = toSrgb[Clamp16(R + (R - G) * 0.39832)];
  rgba[1] = toSrgb[bgra[1]];
  rgba[2] = toSrgb[Clamp16(B + (B - G) * 0.0429289)];
  rgba[3] = bgra[3];
}

int ReadExchangeFile(const char16_t* path, ImageBGRA16* target, int* channels) {
  if (!path || !path[0] || !target || !channels) return platform::Fail("plugin", "no exchange file");
  // A FIFO or device would block the start; only a plain file is an exchange file.
  if (!platform::IsRegularFile(path)) return platform::Fail("plugin", "the exchange file is missing", ENOENT);
  platform::File file;
  if (!file.Open(path, platform::File::ModeRead)) return platform::Fail("plugin", "the exchange file cannot be opened", file.LastError());
  int ok = 0;
  // ReadOpenedFile handles errors in its row loop itself, to free the picture; this catches those
  // from the header and the length.
  try {
    ok = ReadOpenedFile(file, target, channels);
  } catch (const platform::FileError& e) {
    ok = platform::Fail("plugin", e.what(), e.code());
  }
  // Closed before the deletion below. An error here changes nothing, since the result is already
  // decided.
  try {
    file.Close();
  } catch (const platform::FileError&) {
  }
  // The file belongs to this exchange, read or not.
  platform::DeleteFile(path);
  return ok;
}

int WriteExchangeFile(const char16_t* path, const ImageBGRA16* image) {
  if (!path || !path[0] || !image || image->IsEmpty()) return platform::Fail("plugin", "nothing to write back");
  const int32_t width = image->width, height = image->height;
  const size_t rowBytes = (size_t)width * 8;
  const int32_t bandRows = (int32_t)std::clamp<size_t>(kBandBytes / rowBytes, 1, (size_t)height);
  std::vector<uint8_t> band;
  // Allocated before the replacement begins, so a lack of memory leaves |path| as it was.
  if (!platform::TryResize(band, rowBytes * bandRows)) return 0;
  return platform::ReplaceFileAtomic(path, [&](platform::File& file) {
    uint8_t header[kExchangeHeaderSize];
    PutI32(header, width);
    PutI32(header + 4, height);
    header[8] = 4;
    file.Write(header, sizeof header);
    for (int32_t y0 = 0; y0 < height; y0 += bandRows) {
      const int32_t rows = std::min(bandRows, height - y0);
      ForEachRowBand(rows, width, [&](int32_t b, int32_t e) {
        uint16_t rgba[4];
        for (int32_t r = b; r < e; ++r) {
          const uint16_t* s = image->Pixel(0, y0 + r);
          uint8_t* d = band.data() + rowBytes * r;
          for (int32_t x = 0; x < width; ++x, s += 4, d += 8) {
            EncodeExchangePixel(s, rgba);
            for (int c = 0; c < 4; ++c) PutSample(d + 2 * c, rgba[c]);
          }
        }
      });
      file.Write(band.data(), rowBytes * rows);
    }
    return 1;
  });
}

// The file is gone after a failed read once it was opened, so calling again cannot recover it.
int ReadPluginExchangeFile(CQuorvaneDlg* dlg, ImageBGRA16* target) {
  int channels = 0;
  if (!ReadExchangeFile(dlg->m_commandLinePath, target, &channels)) {
    WriteLogLine(("Reading the exchange file failed: " + platform::DescribeLastFailure()).c_str());
    return 0;
  }
  if (channels == 3 && (dlg->m_startMode == 2 || dlg->m_startMode == 3)) dlg->m_threeChannelCutout = 1;
  return 1;
}

void StartPluginEdit(CQuorvaneDlg* dlg) {
  auto layer = std::make_unique<CQWLayer>();
  if (!ReadPluginExchangeFile(dlg, &layer->pixels)) {
    ShowUnexpected();
    return;
  }
  layer->x = layer->y = 0;
  layer->floating = 0;
  CopyStringCut(layer->name, 32, Text(u"pluginLayer"));
  // Filled by moving the layer in, so the sizes are read from |layer| first. Passing kOpenDocument
  // makes the editor page copy this document instead of loading the path, whose file has already
  // been deleted.
  CQWDoc doc;
  doc.width = layer->pixels.width;
  doc.height = layer->pixels.height;
  doc.layers.push_back(std::move(layer));
  doc.currentLayer = 0;
  dlg->OpenInEditorPage(dlg->m_commandLinePath, kOpenDocument, &doc, kActionUsual);
}

void StartPluginMatting(CQuorvaneDlg* dlg) {
  ImageBGRA16 image;
  if (!ReadPluginExchangeFile(dlg, &image)) {
    ShowUnexpected();
    return;
  }
  WriteLogLine("Load temp file OK");
  (void)dlg->CreateMaskPage(&image, dlg->m_startMode - 2, &PluginMattingDone, nullptr);
  image.Free();
}

int PluginMattingDone(CMaskPage* page) {
  CQuorvaneDlg* dlg = MainWindow();
  if (!dlg) return 0;
  const ImageBGRA16* working = page ? &page->m_set.m_working : nullptr;
  if (!working || working->IsEmpty()) {
    EndPluginProcess(dlg);
    return 0;
  }
  // One pixel with alpha below 65535, even 65534, counts as a cut-out; the scan stops there.
  bool transparent = false;
  for (int32_t y = 0; y < working->height && !transparent; ++y) {
    const uint16_t* p = working->Pixel(0, y);
    for (int32_t x = 0; x < working->width; ++x)
      if (p[x * 4 + 3] < 65535) {
        transparent = true;
        break;
      }
  }
  if (!transparent) {
    // Nothing was cut out: the host gets no file back.
    EndPluginProcess(dlg);
    return 0;
  }
  // Either write ends the process; a failed one keeps the page so that the cut-out is not lost.
  if (dlg->m_threeChannelCutout)
    (void)WritePluginPsd(dlg, working);
  else
    (void)dlg->WritePluginExchangeFile(working);
  return 0;
}

int CQuorvaneDlg::WritePluginExchangeFile(const ImageBGRA16* image) {
  if (!WriteExchangeFile(m_commandLinePath, image)) {
    WriteLogLine(("Writing the exchange file failed: " + platform::DescribeLastFailure()).c_str());
    ShowUnexpected();
    return 0;
  }
  EndPluginProcess(this);
  return 1;
}

int WritePluginPsd(CQuorvaneDlg* dlg, const ImageBGRA16* image) {
  std::u16string path(FixedText(dlg->m_commandLinePath, 512));
  // Appended to the whole name: "a.bin" becomes "a.bin.24bit.psd".
  path += u".24bit.psd";
  if (path.size() >= 1024 || !image || image->IsEmpty() || !CPSDLayerSave::Save(path.c_str(), image)) {
    WriteLogLine("Writing the cut-out PSD failed");
    ShowUnexpected();
    return 0;
  }
  EndPluginProcess(dlg);
  return 1;
}

void EndPluginProcess(CQuorvaneDlg* dlg) {
  // The window's destruction closes the option bars, saves a finished photo index and waits for
  // the worker threads.
  dlg->DestroyWindow();
  dlg->EndProcess();
}
