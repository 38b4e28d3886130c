// Stereo pairs as Multi-Picture Format (MPO) files: two baseline JPEGs in one file, the first
// carrying the MP index. The two APP2 segments come from the template file mpoApp2.dat
// (written at build time by tools/mpotemplate); each JPEG's JFIF head is relabelled as APP1 and
// the template's segment follows it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"

constexpr int32_t kMpoJpegQuality = 92;
// Bytes of a JPEG stream's head that are kept: SOI and a JFIF segment of length 16.
constexpr size_t kMpoJpegHead = 20;
// The template is read up to this many bytes.
constexpr size_t kMpoTemplateMax = 512;
// Where the first segment holds image 1's size, image 2's size and image 2's offset.
constexpr size_t kMpoImage1SizeAt = 62;
constexpr size_t kMpoImage2SizeAt = 78;
constexpr size_t kMpoImage2OffsetAt = 82;
// The MP header's byte-order field lies this far into the file.
constexpr uint32_t kMpoHeaderOffset = 28;

// The rectangle of |picture| encoded as a JPEG of quality 92 into |out|. 1 or 0.
int EncodeRegionJpeg(const ImageBGRA8& picture, const ImageRect& rect, std::vector<uint8_t>* out);

// The file's bytes from two JPEG streams and the template bytes. 0, with |out| empty, when a
// stream does not start with SOI and a 16-length JFIF segment or has no quantisation table, or
// the template has no second segment or a first one too short for the index.
int BuildMpo(const std::vector<uint8_t>& j1, const std::vector<uint8_t>& j2, const uint8_t* tmpl, size_t tmplSize,
             std::vector<uint8_t>* out);

// Reads at most kMpoTemplateMax bytes of the template. 1 or 0.
int ReadMpoTemplate(const std::u16string& path, std::vector<uint8_t>* out);

// Encodes |rect1| of |left| and |rect2| of |right|, builds the file with the template at
// |templatePath| and writes it over |path| (a temporary file renamed into place, so a failure
// leaves an existing file as it was). 1 or 0.
int WriteMpoFile(const std::u16string& path, const ImageBGRA8& left, const ImageRect& rect1, const ImageBGRA8& right,
                 const ImageRect& rect2, const std::u16string& templatePath);
