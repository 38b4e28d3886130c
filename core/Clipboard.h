// Clipboard exchange. Inside the program the clipboard holds blocks by format number:
// device-independent bitmaps, file lists with their drop effect, and text. At the platform
// boundary they become the types other Linux programs use: a bitmap goes out as PNG and a
// PNG (or BMP) comes in as a bitmap block; a file list goes out as text/uri-list plus the
// copy/cut marker of the file managers and comes back as a file-list block; text travels as
// UTF-8.
//
// Blocks, little-endian:
//  CF_DIB   40-byte header (size 40, width, height > 0 = rows bottom-up, planes 1, 32 bits,
//           compression 0, image bytes, four zero u32), then the rows from the bottom up, each
//           pixel B, G, R and the fourth byte of the picture.
//  CF_DIBV5 the same pixels after a 124-byte header (compression 3 with the masks R 0xFF0000,
//           G 0xFF00, B 0xFF, A 0xFF000000, colour space 'sRGB').
//  CF_HDROP u32 list offset (20), i32 x, i32 y, u32 non-client flag, u32 wide flag (2 here:
//           UTF-16 names; 0: 8-bit names), then the names each ended by a zero, one more zero
//           ending the list, then 8 zero bytes.
//  CF_PREFERRED_DROP_EFFECT one u32: 1 copy, 2 move.
//  CF_UNICODETEXT UTF-16 units and a zero unit; CF_TEXT UTF-8 bytes and a zero byte.
//
// Window thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"

constexpr uint32_t CF_TEXT = 1;
constexpr uint32_t CF_DIB = 8;
constexpr uint32_t CF_UNICODETEXT = 13;
constexpr uint32_t CF_HDROP = 15;
constexpr uint32_t CF_DIBV5 = 17;
// The registered format "Preferred DropEffect".
constexpr uint32_t CF_PREFERRED_DROP_EFFECT = 0xC0A1;

constexpr uint32_t DROPEFFECT_COPY = 1;
constexpr uint32_t DROPEFFECT_MOVE = 2;

constexpr uint32_t kDibHeaderSize = 40;
constexpr uint32_t kDibV5HeaderSize = 124;
constexpr uint32_t kDropFilesHeaderSize = 20;

// Byte size of the clipboard's block in |format|; 0 when there is none or the clipboard
// cannot be asked.
uint32_t GetClipboardDataSize(uint32_t format);
// Empties the clipboard and puts a copy of |length| bytes in |format| (CF_TEXT,
// CF_UNICODETEXT, CF_DIB, CF_DIBV5 or CF_HDROP; a file list put this way counts as copied).
// 1, or 0 for a block that cannot be read or a clipboard that cannot be taken.
int PutClipboardData(uint32_t format, const void* bytes, uint32_t length);
// A copy of the clipboard's block in |format|, or null; |length| is set only on success.
std::unique_ptr<uint8_t[]> GetClipboardCopy(uint32_t format, uint32_t* length);
// Puts |picture| as a bitmap. 1 or 0.
int PutClipboardImage(const ImageBGRA8& picture);
// Puts a file list: |list| holds |units| UTF-16 units, full paths each ended by a zero and
// one more zero after the last. |copy| non-zero: the files are copied when pasted; zero:
// moved. 1 or 0.
int PutClipboardFiles(const char16_t* list, uint32_t units, int copy);
// Copies (or, when the clipboard says move, moves) the clipboard's files into |folder| (a
// path ended by a zero unit). A name that already exists in the folder is never replaced:
// that file is skipped and listed in |notPasted| together with any file that could not be
// copied or moved, so that the caller can tell the user. A copy leaves the clipboard as it
// was; a move empties it when every file moved. The number of files pasted, or -1 when the
// clipboard holds no usable file list.
int PasteClipboardFiles(const char16_t* folder, std::vector<std::u16string>* notPasted = nullptr);

// --- the blocks ---
// A 32-bit bitmap block of |picture| (|v5|: with the 124-byte header). 1 or 0.
int MakeDibBlock(const ImageBGRA8& picture, int v5, std::vector<uint8_t>* out);
// Reads a bitmap block of 24 or 32 bits (header of 40 to 124 bytes, compression 0 or 3
// with the usual masks, rows either way up). 24-bit pixels come out opaque. 1 or 0; |out|
// is unchanged on failure.
int ReadDibBlock(const uint8_t* data, size_t size, ImageBGRA8* out);
// A file-list block of |paths|. 1 or 0.
int MakeDropFilesBlock(const std::vector<std::u16string>& paths, std::vector<uint8_t>* out);
// The names of a file-list block, read by its wide flag (8-bit names as UTF-8); the list
// must lie inside the block and end with an empty name there. 1 or 0.
int ReadDropFilesBlock(const uint8_t* data, size_t size, std::vector<std::u16string>* paths);
