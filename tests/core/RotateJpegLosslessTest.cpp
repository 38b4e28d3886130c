/*
 * Turns small generated JPEG photos on disk with RotateJpegLossless and compares the stored DCT
 * coefficients before and after, rather than decoded pixels, so a rotation that decodes and
 * encodes again would show up. A photo is written, given EXIF tags, read back as coefficients,
 * rotated in place and read again. A table of mappings, indexed by the rotation kind, then says
 * which source coefficient each new one must equal, and with which sign. The failure test runs the
 * same call under bad input, a file size limit and a read-only folder, and expects 0, unchanged
 * bytes and no extra file in the folder.
 */
#include "core/ImageCodec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <thread>

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>

#include "platform/File.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"

namespace {

// Every component's DCT blocks, as stored.
struct Coefficients {
  int width = 0, height = 0;
  struct Plane {
    int bw, bh;
    std::vector<int16_t> v;  // (by * bw + bx) * 64 + row * 8 + column
    // No range check: block and coefficient must lie inside the plane, so plane sizes are compared
    // before this is used.
    int At(int bx, int by, int k) const { return v[((size_t)by * bw + bx) * 64 + k]; }
  };
  std::vector<Plane> planes;
};

// Reads the quantised coefficients without any inverse DCT, so nothing is rounded on the way. The
// standard libjpeg error manager ends the process on a fatal error, so the bytes must be a
// readable JPEG. They must also outlive the reading, as jpeg_mem_src works on the caller's memory.
Coefficients ReadCoefficients(const std::vector<uint8_t>& bytes) {
  Coefficients c;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  c.width = (int)cinfo.image_width;
  c.height = (int)cinfo.image_height;
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    Coefficients::Plane p{(int)comp.width_in_blocks, (int)comp.height_in_blocks, {}};
    for (int by = 0; by < p.bh; ++by) {
      // One block row at a time is made available, read-only (FALSE). Its values are copied out at
      // once because the next access may reuse the memory.
      JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)((j_common_ptr)&cinfo, arrays[ci], by, 1, FALSE);
      // Appending 64 values a block, left to right and top to bottom, gives exactly the order that
      // At() indexes.
      for (int bx = 0; bx < p.bw; ++bx) p.v.insert(p.v.end(), row[0][bx], row[0][bx] + 64);
    }
    c.planes.push_back(std::move(p));
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return c;
}

std::vector<uint8_t> FileBytes(const std::u16string& path) {
  std::vector<uint8_t> b;
  // EXPECT and not ASSERT: ASSERT returns without a value, which a function with a result cannot
  // do.
  EXPECT_TRUE(platform::ReadWholeFile(path, b, 1u << 30)) << platform::DescribeLastFailure();
  return b;
}

std::vector<std::u16string> Names(const std::u16string& folder) {
  std::vector<platform::DirEntry> list;
  EXPECT_TRUE(platform::ListDirectory(folder, list));
  std::vector<std::u16string> names;
  for (auto& e : list) names.push_back(e.name);
  // Sorted, so a comparison does not depend on the order in which the file system lists the
  // entries.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteJpeg(const std::u16string& path, int w, int h) {
  ImageBGRA8 img;
  ASSERT_EQ(img.Create(w, h), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.Pixel(x, y);
      // Blue follows x and green follows y, wrapping past 255 (x = 52 gives 260, stored as 4), so
      // no turn maps the picture onto itself.
      p[0] = (uint8_t)(x * 5);
      p[1] = (uint8_t)(y * 7);
      p[2] = (uint8_t)((x * y) & 255);
      p[3] = 255;
    }
  ASSERT_EQ(SaveJpegFile(path.c_str(), img, 90), 1);  // 4:2:0, so the blocks of 16 x 16 matter
  img.Free();
}

// The file must exist already. The Make tag is the witness that a rotation keeps the tags other
// than the orientation.
void SetExif(const std::u16string& path, int orientation) {
  auto image = Exiv2::ImageFactory::open(platform::ToUtf8(path));
  image->readMetadata();
  image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
  image->exifData()["Exif.Image.Make"] = "Quorvane Test Camera";
  image->writeMetadata();
}

// Exif tags of a file: key -> value text.
std::map<std::string, std::string> ReadExif(const std::u16string& path) {
  std::map<std::string, std::string> tags;
  auto image = Exiv2::ImageFactory::open(platform::ToUtf8(path));
  image->readMetadata();
  for (const auto& d : image->exifData()) tags[d.key()] = d.toString();
  return tags;
}

// Where the coefficient k of block (bx, by) of the rotated picture comes from, and its sign.
// Block rows and columns of the source plane: bw x bh; k = row * 8 + column.
struct Source {
  int bx, by, k, sign;
};
using Mapping = std::function<Source(int bx, int by, int k, int bw, int bh)>;

// Indexed by the kind that RotateJpegLossless takes, 1 to 3; entry 0 is empty and must not be
// called. Mirroring a block leaves its even DCT terms alone and negates the odd ones along the
// mirrored axis, hence the signs.
const Mapping kRotations[4] = {
    nullptr,
    // 90 clockwise: transpose, then mirror columns.
    [](int bx, int by, int k, int, int bh) {
      // In a plane of 8 x 6 blocks, block (0, 0) comes from (0, 5), the bottom left. Its k = 1
      // (row 0, column 1) comes from k = 8, negated because the column is odd.
      const int r = k / 8, c = k % 8;
      return Source{by, bh - 1 - bx, c * 8 + r, (c & 1) ? -1 : 1};
    },
    // 180: mirror both ways.
    [](int bx, int by, int k, int bw, int bh) {
      // In a plane of 8 x 6 blocks, block (0, 0) comes from (7, 5). k = 1 changes sign; k = 9 (row
      // 1, column 1) is negated twice and keeps it.
      const int r = k / 8, c = k % 8;
      return Source{bw - 1 - bx, bh - 1 - by, k, ((r + c) & 1) ? -1 : 1};
    },
    // 270 clockwise: transpose, then mirror rows.
    [](int bx, int by, int k, int bw, int) {
      // In a plane of 8 x 6 blocks, block (0, 0) comes from (7, 0), the top right. Its k = 8 (row
      // 1, column 0) comes from k = 1, negated because the row is odd.
      const int r = k / 8, c = k % 8;
      return Source{bw - 1 - by, bx, c * 8 + r, (r & 1) ? -1 : 1};
    },
};

void ExpectRotatedCoefficients(const Coefficients& before, const Coefficients& after, int kind) {
  ASSERT_EQ(after.planes.size(), before.planes.size());
  for (size_t p = 0; p < before.planes.size(); ++p) {
    const auto& src = before.planes[p];
    const auto& dst = after.planes[p];
    // Quarter turns exchange the plane's sides: 8 x 6 luma blocks become 6 x 8, and 4 x 3 chroma
    // blocks become 3 x 4.
    const bool swap = kind != 2;
    ASSERT_EQ(dst.bw, swap ? src.bh : src.bw);
    ASSERT_EQ(dst.bh, swap ? src.bw : src.bh);
    for (int by = 0; by < dst.bh; ++by)
      for (int bx = 0; bx < dst.bw; ++bx)
        for (int k = 0; k < 64; ++k) {
          Source s = kRotations[kind](bx, by, k, src.bw, src.bh);
          // ASSERT stops at the first wrong coefficient instead of reporting thousands.
          ASSERT_EQ(dst.At(bx, by, k), s.sign * src.At(s.bx, s.by, s.k))
              << "plane " << p << " block " << bx << "," << by << " k " << k;
        }
  }
}

TEST(RotateJpegLossless, TurnsTheBlocksAndDropsTheOrientationTag) {
  for (int kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    ScratchDir dir;
    const std::u16string path = dir / u"photo.jpg";
    WriteJpeg(path, 64, 48);
    // The same tag value for every kind: it must go whichever turn was asked for.
    SetExif(path, 6);
    ASSERT_EQ(ReadExif(path)["Exif.Image.Orientation"], "6");
    const Coefficients before = ReadCoefficients(FileBytes(path));

    ASSERT_EQ(RotateJpegLossless(path.c_str(), kind), 1);
    const Coefficients after = ReadCoefficients(FileBytes(path));
    EXPECT_EQ(after.width, kind == 2 ? 64 : 48);
    EXPECT_EQ(after.height, kind == 2 ? 48 : 64);
    ExpectRotatedCoefficients(before, after, kind);
    auto tags = ReadExif(path);
    // count() and not [], which would insert the missing key.
    EXPECT_EQ(tags.count("Exif.Image.Orientation"), 0u);
    EXPECT_EQ(tags["Exif.Image.Make"], "Quorvane Test Camera");
    // A temporary file left beside the photo would show here.
    EXPECT_EQ(Names(dir.path()), std::vector<std::u16string>{u"photo.jpg"});
  }
}

// One turn gives row r, column c the sign of c and swaps the two, so two turns give the sign of r
// + c and four give plus again. Both sides are multiples of 16, so no turn is refused for its
// size.
TEST(RotateJpegLossless, FourQuarterTurnsGiveTheOriginalBlocks) {
  ScratchDir dir;
  const std::u16string path = dir / u"plain.jpg";  // no EXIF at all
  WriteJpeg(path, 48, 32);
  const Coefficients before = ReadCoefficients(FileBytes(path));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(RotateJpegLossless(path.c_str(), 1), 1);
  const Coefficients after = ReadCoefficients(FileBytes(path));
  ASSERT_EQ(after.planes.size(), before.planes.size());
  for (size_t p = 0; p < before.planes.size(); ++p) EXPECT_EQ(after.planes[p].v, before.planes[p].v);
}

TEST(RotateJpegLossless, AnyFailureLeavesThePhotoAsItWas) {
  struct Failure {
    const char* name;
    // prepare changes the photo before its bytes are noted; run makes the attempt and must return
    // 0.
    std::function<void(const ScratchDir&, const std::u16string&)> prepare;
    std::function<int(const ScratchDir&, const std::u16string&)> run;
  };
  auto rotate = [](const ScratchDir&, const std::u16string& p) { return RotateJpegLossless(p.c_str(), 1); };
  auto none = [](const ScratchDir&, const std::u16string&) {};
  const Failure failures[] = {
      {"size not a whole number of 16-pixel blocks",
       [](const ScratchDir&, const std::u16string& p) { WriteJpeg(p, 50, 30); }, rotate},
      {"damaged data",
       [](const ScratchDir&, const std::u16string& p) {
         std::vector<uint8_t> b = FileBytes(p);
         // The first bytes still look like a JPEG, so a check of the signature alone would not
         // refuse this file.
         b.resize(b.size() / 2);
         ASSERT_EQ(platform::ReplaceFileAtomic(p, b.data(), b.size()), 1);
       },
       rotate},
      {"not a JPEG",
       [](const ScratchDir&, const std::u16string& p) {
         // PNG data under the name photo.jpg: the content must decide, not the extension.
         ImageBGRA8 img;
         img.Create(16, 16);
         std::fill(img.data, img.data + img.byteSize, 0x80);
         std::vector<uint8_t> b;
         ASSERT_EQ(EncodeImageMemory(img, platform::kCodecPng, platform::CodecEncodeOptions{}, &b), 1);
         ASSERT_EQ(platform::ReplaceFileAtomic(p, b.data(), b.size()), 1);
         img.Free();
       },
       rotate},
      {"unknown kind", none, [](const ScratchDir&, const std::u16string& p) {
         // The kinds just below and just above the range 1 to 3; one success would make the sum
         // differ from 0.
         return RotateJpegLossless(p.c_str(), 0) + RotateJpegLossless(p.c_str(), 4);
       }},
      {"write fails (file size limit)", none,
       // RLIMIT_FSIZE makes the kernel refuse writes past the limit, root included.
       [](const ScratchDir&, const std::u16string& p) {
         struct rlimit old, lim;
         getrlimit(RLIMIT_FSIZE, &old);
         lim = old;
         // The soft limit alone is lowered, so the old value can be put back without privileges.
         lim.rlim_cur = 512;
         // By default SIGXFSZ ends the process; ignored, the write fails with an error instead.
         // The limit is lifted again before the handler comes back, so no write meets the one
         // without the other.
         auto oldHandler = signal(SIGXFSZ, SIG_IGN);
         setrlimit(RLIMIT_FSIZE, &lim);
         const int r = RotateJpegLossless(p.c_str(), 1);
         setrlimit(RLIMIT_FSIZE, &old);
         signal(SIGXFSZ, oldHandler);
         return r;
       }},
      {"read-only folder", none,
       // Mode bits do not stop root, so the rotation runs on a thread whose file-system
       // identity is 'nobody' (setfsuid is per thread); the 0555 folder really refuses it.
       [](const ScratchDir& d, const std::u16string& p) {
         chmod(d.utf8().c_str(), 0555);
         // Not 0, so a thread that never reached the rotation cannot pass for a refused one.
         int r = -1;
         std::thread th([&] {
           if (geteuid() == 0) {
             setfsgid(65534);
             setfsuid(65534);
           }
           // Proves that the folder refuses new files to this thread; without that, the result of
           // the rotation would say nothing.
           const int probe = open((d.utf8() + "/probe").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
           EXPECT_EQ(probe, -1);
           r = RotateJpegLossless(p.c_str(), 1);
           // Still true for root: setfsuid changes the file-system identity and leaves the
           // effective user alone.
           if (geteuid() == 0) {
             setfsuid(0);
             setfsgid(0);
           }
         });
         // The folder has to stay read-only until the rotation has ended.
         th.join();
         chmod(d.utf8().c_str(), 0755);
         return r;
       }},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    ScratchDir dir;
    // The thread running as 'nobody' must be able to enter the folder and, with 0644 below, read
    // the photo, or it would fail before it came to writing.
    ASSERT_EQ(chmod(dir.utf8().c_str(), 0755), 0);
    const std::u16string path = dir / u"photo.jpg";
    WriteJpeg(path, 64, 48);
    SetExif(path, 6);
    f.prepare(dir, path);
    ASSERT_EQ(chmod(platform::ToUtf8(path).c_str(), 0644), 0);
    // Taken after prepare: the prepared file, damaged or not, is what must survive.
    const std::vector<uint8_t> original = FileBytes(path);
    EXPECT_EQ(f.run(dir, path), 0);
    EXPECT_EQ(FileBytes(path), original);
    EXPECT_EQ(Names(dir.path()), std::vector<std::u16string>{u"photo.jpg"});
  }
  EXPECT_EQ(RotateJpegLossless(u"/nonexistent/photo.jpg", 1), 0);
  EXPECT_EQ(RotateJpegLossless(nullptr, 1), 0);
}

}  // namespace
