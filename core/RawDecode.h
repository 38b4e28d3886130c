// Camera RAW files through the RAW library: full decodes, embedded previews and metadata.
//
// The library is used under one process-wide lock: callers hold RawDecodeLock around every
// call below and around their use of its results; the calls do not take it themselves.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/ImageBuffer.h"
#include "core/ImageInfo.h"
#include "platform/RawSession.h"
#include "platform/Sync.h"
#include "platform/Time.h"

extern platform::CriticalSection RawDecodeLock;

// Larger files are refused before the library sees them.
constexpr uint64_t kRawMaxFileBytes = 262144000;

// Preview kinds handed out by ExtractRawThumbnail.
enum : int32_t {
  kRawPreviewOther = 0,
  kRawPreviewJpeg = 1,   // a complete JPEG file
  kRawPreviewBitmap = 2, // u16 width, u16 height (little-endian), then R, G, B from the top row
};

// 1 when the text from the path's last '.' is one of the fifteen RAW extensions the decoder
// takes (nef cr2 crw orf mrw raf pef dcr srf erf dng raw arw rw2 srw, any case), else 0.
int IsRawFileName(const char* path);

// Develops the file (camera white balance, AHD, Adobe RGB (1998) primaries, linear 16 bits)
// into |out|, upright by the camera's orientation. 1, or 0 with |out| unchanged.
int DecodeRawFile(const char16_t* path, ImageBGRA16* out);

// The preview the camera embedded, upright by the camera's orientation: the bytes with their
// length and kind, or null.
std::unique_ptr<uint8_t[]> ExtractRawThumbnail(const char16_t* path, uint32_t* length, int32_t* kind);

// Camera make and model, flash, exposure, ISO, focal length, size, GPS position and capture
// time from the file's header; other fields of |info| stay as they were. 1 or 0.
int ReadRawInfo(const char16_t* path, ImageInfo* info);

// The conversions of the library's results, apart from any file.

// Copies the library's processed pixels (R, G, B, unused a pixel, rows of |width|) into
// |out| as B, G, R, opaque, turned upright by |flip| (the library's orientation code: bit 4
// transposes, bit 2 mirrors rows, bit 1 mirrors columns). 1, or 0 with |out| unchanged.
int CopyRawPixels(const uint16_t (*image)[4], int width, int height, int flip, ImageBGRA16* out);

// The header values ReadRawInfo takes from the library, with the stored sensor size.
struct RawMetadata : platform::RawHeader {
  uint16_t width = 0, height = 0;
  int flip = 0;
};
void ApplyRawMetadata(const RawMetadata& raw, ImageInfo* info);

// The calendar time the library's timestamp was made from (0 is 1970-01-01 00:00:00).
// 0 when it cannot be represented.
int RawTimestampToCalendar(int64_t timestamp, platform::CalendarTime* out);
