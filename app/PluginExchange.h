// The plug-in exchange: a host program writes a picture into an exchange file, starts this
// program on it ("i0"/"i1"/"i2 <path>"), and gets the edited or cut-out picture back in the same
// file (or, for a cut-out of a three-channel picture, in "<path>.24bit.psd") once the process
// has ended.
//
// The file: i32 width, i32 height, u8 channel count (3: R, G, B; 4: R, G, B, A), then the rows
// top to bottom, every sample a little-endian u16. R, G and B are sRGB-encoded; the document
// holds linear samples with Adobe RGB primaries.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

class CQuorvaneDlg;
class CMaskPage;

constexpr uint32_t kExchangeHeaderSize = 9;
// The samples of one row the reader takes; wider files are refused.
constexpr int32_t kExchangeRowSamples = 65536;

// The transfer curves, on 16-bit samples (cut to an integer, clamped to 0..65535).
int SrgbToLinear(int v);
int LinearToSrgb(int v);
// One pixel of the file (R, G, B and, with four channels, A) into the document's B, G, R, A;
// |toLinear| is the table of SrgbToLinear over all 65536 values.
void DecodeExchangePixel(const uint16_t* rgb, int channels, const uint16_t* toLinear, uint16_t* bgra);
// One document pixel (B, G, R, A) into the file's R, G, B, A.
void EncodeExchangePixel(const uint16_t* bgra, uint16_t* rgba);

// Reads the exchange file at |path| into |target| and deletes the file once it was opened,
// whatever it held. A file that is not a complete exchange file (short header, a channel count
// other than 3 and 4, no pixels, rows wider than the reader's row, fewer bytes than the header
// promises, a picture too large to hold) is refused. 1 with the picture and its channel count,
// 0 with |target| untouched and the reason recorded.
int ReadExchangeFile(const char16_t* path, ImageBGRA16* target, int* channels);
// Writes |image| with four channels at |path| through a temporary file renamed over it, so the
// host never finds a half-written result. 1 or 0 (nothing new at |path|).
int WriteExchangeFile(const char16_t* path, const ImageBGRA16* image);

// The main window's exchange file into |target|; a three-channel picture of a cut-out start
// sets the window's three-channel flag. 1 or 0.
int ReadPluginExchangeFile(CQuorvaneDlg* dlg, ImageBGRA16* target);
// Start mode 1: the exchange picture as the one layer of a restricted editor page.
void StartPluginEdit(CQuorvaneDlg* dlg);
// Start modes 2 and 3: the exchange picture on a chroma-key or inside/outside cut-out page.
void StartPluginMatting(CQuorvaneDlg* dlg);
// The completion of the plug-in cut-out page: writes the cut-out back and ends the process.
// Returns only when the write failed (0: the page stays for another try).
int PluginMattingDone(CMaskPage* page);
// Writes |image| as "<exchange path>.24bit.psd" and ends the process; 0 after a failure
// ("unexpect" shown).
int WritePluginPsd(CQuorvaneDlg* dlg, const ImageBGRA16* image);
// Ends a plug-in run without the normal shut-down: the window's destruction (option bars,
// photo index, worker threads) and exit code 0; config.dat is not written.
void EndPluginProcess(CQuorvaneDlg* dlg);
