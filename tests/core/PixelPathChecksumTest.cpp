// Byte checksums of the conversion, flatten and PSD outputs, taken from the plain per-pixel
// code: faster versions of these paths must give exactly the same bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/PSDLayerSave.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "platform/CpuFeatures.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

uint64_t Fnv(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  const uint8_t* p = (const uint8_t*)data;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}
uint64_t Fnv(const ImageBuffer& img) { return Fnv(img.data, img.byteSize); }

ImageBGRA8 Random8(int w, int h, uint32_t seed) {
  ImageBGRA8 img;
  img.Create(w, h);
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < img.byteSize; ++i) img.data[i] = (uint8_t)rng();
  return img;
}

ImageBGRA16 Random16(int w, int h, uint32_t seed) {
  ImageBGRA16 img;
  img.Create(w, h);
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < img.pixelCount * 4; ++i) img.Pixels()[i] = (uint16_t)rng();
  return img;
}

// Every (blue, green) and (red, green) pair and every alpha.
ImageBGRA8 AllPairs8() {
  ImageBGRA8 img;
  img.Create(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = (uint8_t)x, p[1] = (uint8_t)y, p[2] = (uint8_t)(255 - x), p[3] = (uint8_t)(x ^ y);
    }
  return img;
}

// Smooth 16-bit ramps with extremes, where clamping of the inverse mix and dithering matter.
ImageBGRA16 Ramps16(int w, int h) {
  ImageBGRA16 img;
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = (uint16_t)(x * 65535 / (w - 1));
      p[1] = (uint16_t)(y * 65535 / (h - 1));
      p[2] = (uint16_t)((x + y) % 3 == 0 ? 65535 : (w - 1 - x) * 65535 / (w - 1));
      p[3] = (uint16_t)(x * 257);
    }
  return img;
}

struct Freer {
  std::vector<ImageBuffer*> list;
  ~Freer() {
    for (ImageBuffer* b : list) b->Free();
  }
};

uint64_t Convert16To8(const ImageBGRA16& src) {
  ImageBGRA8 out;
  EXPECT_EQ(src.ToBGRA8(&out), 1);
  const uint64_t plain = Fnv(out);
  // The run form must agree with the image form.
  std::vector<uint8_t> run(src.byteSize / 2);
  ConvertBGRA16PixelsToBGRA8(src.Pixels(), run.data(), src.pixelCount);
  EXPECT_EQ(Fnv(run.data(), run.size()), plain);
  out.Free();
  return plain;
}

uint64_t Dither(const ImageBGRA16& src) {
  ImageBGRA8 out;
  EXPECT_EQ(src.ToBGRA8Dithered(&out), 1);
  const uint64_t h = Fnv(out);
  out.Free();
  return h;
}

}  // namespace

TEST(PixelPathChecksum, Conversions) {
  ImageBGRA8 pairs = AllPairs8(), noise = Random8(1531, 977, 7), tiny = Random8(3, 1, 9);
  ImageBGRA16 wide, wide2, ramps = Ramps16(1201, 803), noise16 = Random16(997, 613, 11);
  Freer f{{&pairs, &noise, &tiny, &wide, &wide2, &ramps, &noise16}};

  struct Case {
    const ImageBGRA8* src;
    uint64_t up, upMode2, back;
  };
  const Case cases[] = {
      {&pairs, 10518753019345846108ull, 67912386712953289ull, 2272017464118551333ull},
      {&noise, 12352062301743318067ull, 7594140880131974022ull, 1869534622288914438ull},
      {&tiny, 3517871949355715720ull, 8849079706828319558ull, 12331431368430633533ull},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(wide.FromBGRA8(c.src, 1), 1);
    EXPECT_EQ(Fnv(wide), c.up) << c.src->width;
    EXPECT_EQ(Convert16To8(wide), c.back) << c.src->width;
    ASSERT_EQ(wide2.FromBGRA8(c.src, 2), 1);
    EXPECT_EQ(Fnv(wide2), c.upMode2) << c.src->width;
  }
  EXPECT_EQ(Convert16To8(ramps), 4290781543451565126ull);
  EXPECT_EQ(Convert16To8(noise16), 16350322489296374297ull);
}

// The vector rows, and the streamed ones of results above 64 MB, give the plain rows' bytes; so do
// rows whose length leaves a tail and rows that start off the vector grid.
TEST(PixelPathChecksum, VectorAndStreamedConversionsEqualThePlainOnes) {
  CpuFeatures plain;
  ProbeCpuFeatures(plain);
  plain.avx = 0;
  plain.avx512 = 0;
  for (const auto& size : {std::pair{3, 1}, std::pair{13, 5}, std::pair{4096, 4097}}) {
    SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
    ImageBGRA8 eight = Random8(size.first, size.second, 21), back[2];
    ImageBGRA16 wide[2];
    Freer f{{&eight, &back[0], &back[1], &wide[0], &wide[1]}};
    for (int generic = 0; generic < 2; ++generic) {
      SetCpuFeaturesOverride(generic ? &plain : nullptr);
      ASSERT_EQ(wide[generic].FromBGRA8(&eight, 1), 1);
      ASSERT_EQ(wide[generic].ToBGRA8(&back[generic]), 1);
    }
    SetCpuFeaturesOverride(nullptr);
    EXPECT_EQ(std::memcmp(wide[0].data, wide[1].data, wide[0].byteSize), 0);
    EXPECT_EQ(std::memcmp(back[0].data, back[1].data, back[0].byteSize), 0);
    // Red and blue apart from green by multiples of 12500, where the inverse mix's rounding bias
    // decides the level.
    ImageBGRA16 edges;
    edges.Create(1000, 13);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 1000; ++x) {
        uint16_t* p = edges.Pixel(x, y);
        const int g = (x * 65 + y * 7) % 65536, k = (y - 6) * 12500;
        p[1] = (uint16_t)g;
        p[2] = (uint16_t)std::clamp(g + k, 0, 65535);
        p[0] = (uint16_t)std::clamp(g - k, 0, 65535);
        p[3] = (uint16_t)(x * 65);
      }
    ImageBGRA8 edgeOut[2];
    for (int generic = 0; generic < 2; ++generic) {
      SetCpuFeaturesOverride(generic ? &plain : nullptr);
      ASSERT_EQ(edges.ToBGRA8(&edgeOut[generic]), 1);
    }
    SetCpuFeaturesOverride(nullptr);
    EXPECT_EQ(std::memcmp(edgeOut[0].data, edgeOut[1].data, edgeOut[0].byteSize), 0);
    edges.Free(), edgeOut[0].Free(), edgeOut[1].Free();
    // Runs of any length and start.
    const uint32_t n = std::min<uint32_t>(eight.pixelCount, 999);
    std::vector<uint8_t> run(4 * (size_t)n), plainRun(4 * (size_t)n);
    for (uint32_t start : {0u, 1u}) {
      if (start >= n) continue;
      ConvertBGRA16PixelsToBGRA8(wide[0].Pixels() + 4 * start, run.data(), n - start);
      SetCpuFeaturesOverride(&plain);
      ConvertBGRA16PixelsToBGRA8(wide[0].Pixels() + 4 * start, plainRun.data(), n - start);
      SetCpuFeaturesOverride(nullptr);
      EXPECT_EQ(std::memcmp(run.data(), plainRun.data(), 4 * (size_t)(n - start)), 0) << "run from " << start;
    }
  }
}

TEST(PixelPathChecksum, Dithering) {
  // A long two-row picture is cut into many narrow strips whose last row passes nothing on.
  ImageBGRA16 ramps = Ramps16(1201, 803), noise = Random16(997, 613, 11), narrow = Random16(2, 300, 5),
              wide = Random16(5000, 3, 6), twoRows = Random16(40001, 2, 8);
  Freer f{{&ramps, &noise, &narrow, &wide, &twoRows}};
  struct Case {
    const ImageBGRA16* src;
    uint64_t sum;
  };
  const Case cases[] = {{&ramps, 8917135295402097443ull},
                        {&noise, 1508393585740995767ull},
                        {&narrow, 15124498215035077126ull},
                        {&wide, 3264993681643136264ull},
                        {&twoRows, 4799682071135360832ull}};
  for (const Case& c : cases) {
    EXPECT_EQ(Dither(*c.src), c.sum) << c.src->width << "x" << c.src->height;
    // The planar form holds the same bytes, channel by channel.
    {
      ImageBGRA8 out;
      ASSERT_EQ(c.src->ToBGRA8Dithered(&out), 1);
      std::vector<uint8_t> planes(4 * (size_t)c.src->pixelCount);
      const size_t n = c.src->pixelCount;
      ASSERT_EQ(DitherBGRA16ToPlanes(c.src, &planes[0], &planes[n], &planes[2 * n], &planes[3 * n]), 1);
      for (size_t i = 0; i < 4 * n; ++i)
        if (planes[(i % 4) * n + i / 4] != out.data[i]) {
          ADD_FAILURE() << "planar sample " << i << " of " << c.src->width << "x" << c.src->height;
          break;
        }
      out.Free();
    }
    for (int threads : {1, 3}) {
      platform::ParallelLimit limit(threads);
      EXPECT_EQ(Dither(*c.src), c.sum) << threads << " threads, " << c.src->width << "x" << c.src->height;
    }
  }
}

namespace {

// A document with a layer of every blend mode (3, 4 and 11 included), every kind of opacity,
// translucent and opaque pixels, layers sticking out of the canvas and a hidden one.
void BuildDocument(CQWDoc& doc, int w, int h) {
  ImageBGRA16 img = Random16(w, h, 100);
  for (uint32_t i = 0; i < img.pixelCount; ++i) img.Pixels()[i * 4 + 3] = 0xFFFF;
  doc.AddLayer(&img, u"bg", -1);
  img.Free();
  const int modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 6};
  const int opacities[] = {255, 200, 255, 128, 255, 77, 255, 255, 190, 255, 1, 255, 0, 255};
  for (int k = 0; k < 14; ++k) {
    const int lw = w * (k % 3 + 2) / 4, lh = h * ((k + 1) % 3 + 2) / 4;
    ImageBGRA16 l = Random16(lw, lh, 200 + k);
    for (uint32_t i = 0; i < l.pixelCount; ++i) {
      uint16_t& a = l.Pixels()[i * 4 + 3];
      // A third of the pixels opaque, some below one step of weight, the rest anything.
      if (i % 3 == 0) a = 0xFFFF;
      else if (i % 7 == 0) a = (uint16_t)(a & 0xFF);
    }
    CQWLayer* layer = doc.GetLayer(doc.AddLayer(&l, u"l", -1) - 1);
    l.Free();
    layer->blendMode = (uint8_t)modes[k];
    layer->opacity = (uint8_t)opacities[k];
    layer->x = (k * 37) % w - w / 4;
    layer->y = (k * 53) % h - h / 4;
    layer->visible = k != 9;
  }
}

}  // namespace

TEST(PixelPathChecksum, Flatten) {
  struct Case {
    int w, h;
    uint64_t fill, sum;
  };
  const Case cases[] = {{7, 5, ~0ull, 12195413708773664758ull},
                        {613, 419, ~0ull, 10982399892420387944ull},
                        {613, 419, 0x1234000056789ABCull, 1292167434897989504ull}};
  for (const Case& c : cases) {
    CQWDoc doc;
    BuildDocument(doc, c.w, c.h);
    ImageBGRA16 out;
    ASSERT_EQ(doc.Flatten(&out, c.fill), 1);
    EXPECT_EQ(Fnv(out), c.sum) << c.w << "x" << c.h;
    {
      platform::ParallelLimit serial(1);
      ASSERT_EQ(doc.Flatten(&out, c.fill), 1);
      EXPECT_EQ(Fnv(out), c.sum) << "one thread";
    }
    // Flattening into a result that already holds pixels gives the same bytes.
    ASSERT_EQ(doc.Flatten(&out, c.fill), 1);
    EXPECT_EQ(Fnv(out), c.sum) << "reused result";
    out.Free();
  }
}

// The merged planes hold the colour over white (what other readers expect), the layer straight colour.
TEST(PixelPathChecksum, PsdFile) {
  char tmpl[] = "/tmp/qvsum.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Case {
    int w, h;
    uint64_t sum;
  };
  const Case cases[] = {{1, 1, 569196816601319451ull}, {3, 3, 10037512415829332437ull}, {1201, 803, 13572208714569826380ull}};
  for (const Case& c : cases) {
    ImageBGRA16 img = c.w > 3 ? Ramps16(c.w, c.h) : Random16(c.w, c.h, 3);
    const std::string path = dir + "/p.psd";
    ASSERT_EQ(CPSDLayerSave::Save(platform::FromUtf8(path).c_str(), &img), 1);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Fnv(bytes.data(), bytes.size()), c.sum) << c.w << "x" << c.h;
    img.Free();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
