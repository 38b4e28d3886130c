// Thumbnails of picture files for the album, folder pictures and print previews.
//
// Results: 0 failed (also for a file that cannot be opened or decoded), 1 done, 2 done from
// a JPEG's embedded EXIF thumbnail (low quality, worth redoing with fullQuality later).
// DecodeThumbnailFromImage can also give -1: a large JPEG without an embedded thumbnail.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

namespace platform {
class MetadataImage;
}

// The size of a w x h picture fitted into a square of the given side (integer division,
// never below 1 pixel).
void FitThumbnailSize(int32_t w, int32_t h, int32_t side, int32_t* outW, int32_t* outH);
// Fits src into the square with 2 x 2 point samples per output pixel. 1 or 0 (out unchanged).
[[nodiscard]] int FitResampleThumbnail(const ImageBGRA8& src, int32_t side, ImageBGRA8* out);
// Area average when the picture shrinks in both directions, centre-aligned bilinear otherwise,
// into out created at w x h. 1 or 0 (out unchanged).
[[nodiscard]] int ResampleSmooth(const ImageBGRA8& src, int32_t w, int32_t h, ImageBGRA8* out);

// A thumbnail fitting a size x size square. Without fullQuality a large JPEG uses its
// embedded EXIF thumbnail (2) and a huge picture is not decoded at all.
[[nodiscard]] int DecodeThumbnail(const char16_t* path, int32_t size, ImageBGRA8* out, uint8_t fullQuality);
// The content-decoded way (BMP, GIF, JPEG, PNG, TIFF), with the full decode by file type as
// the fall-back for anything else.
[[nodiscard]] int DecodeThumbnailGdiplus(const char16_t* path, int32_t size, ImageBGRA8* out, int32_t type, uint8_t fullQuality);
[[nodiscard]] int DecodeThumbnailFromImage(const platform::MetadataImage& image, int32_t size, ImageBGRA8* out, int32_t type,
                             uint8_t fullQuality);
// A JPEG thumbnail decoded at 1/8 (DCT scaling) when the picture is at least 8 times the
// size, else from the whole picture. 1 or 0.
[[nodiscard]] int DecodeJpegReduced(const char16_t* path, int32_t size, ImageBGRA8* out);
// JPEG data in memory (a RAW preview) fitted into the square. 1 or 0.
[[nodiscard]] int DecodeJpegThumbnailMemory(const uint8_t* bytes, uint32_t length, int32_t size, ImageBGRA8* out);
// Cuts near-black letterbox and pillarbox bars off an EXIF thumbnail, at most a quarter a
// side. With the full picture's size given, never more rows or columns than its shape
// explains.
void FindThumbnailContent(ImageBGRA8* image, int32_t fullWidth = 0, int32_t fullHeight = 0);
