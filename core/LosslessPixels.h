// An exact stored form of a 16-bit picture, for temporary files that must give the pixels back
// unchanged (a swapped-out page, the backup of an applied preview). The pixel stream of
// documents and journals packs colour lossily; this one keeps every sample.
#pragma once
#include "core/ByteStream.h"
#include "core/ImageBuffer.h"

// Writes a header and the raw samples at the stream's position. 0 for an empty picture or a
// failed write.
[[nodiscard]] int WriteLosslessPixels(const ImageBGRA16* image, ByteStream& file);
// Reads what WriteLosslessPixels wrote into |image| (created at the stored size). 0 on a wrong
// header, a short stream or no memory, with |image| left as it was.
[[nodiscard]] int ReadLosslessPixels(ByteStream& file, ImageBGRA16* image);
[[nodiscard]] int WriteLosslessPixels(const ImageBGRA16* image, platform::File& file);
[[nodiscard]] int ReadLosslessPixels(platform::File& file, ImageBGRA16* image);
