// A temporary picture as a file of its own: u32 width, u32 height, then B, G, R rows.
#pragma once
#include "core/ImageBuffer.h"

// Creates (or truncates) the file. 0 for an empty picture, a side above 65535 (which no reader
// would take back) or a file that cannot be created.
[[nodiscard]] int SaveRawDump(const ImageBGRA8* picture, const char16_t* path);
// Alpha becomes 255. 0 for a missing file, a side of 0 or above 65535, or a file shorter than its
// rows; the picture then keeps what it had.
[[nodiscard]] int LoadRawDump(ImageBGRA8* picture, const char16_t* path);
