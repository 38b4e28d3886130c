// The per-format decoders and encoders behind platform/Codec.h.
#pragma once
#include "platform/Codec.h"
#include "platform/Parallel.h"

namespace platform::codecs {

// A picture size every decoder accepts: both sides positive and within the limit.
inline bool SizeAllowed(int64_t w, int64_t h, int32_t maxSide) {
  return w > 0 && h > 0 && w <= maxSide && h <= maxSide;
}

// Runs rowFn(y) for every row, on all cores when the picture is large. Rows must be
// independent, so the result never depends on the split.
template <class RowFn>
void ForEachRow(int64_t width, int64_t height, const RowFn& rowFn) {
  if (width * height < ((int64_t)1 << 20)) {
    for (int64_t y = 0; y < height; ++y) rowFn(y);
    return;
  }
  ParallelFor(0, height, 16, [&](int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y) rowFn(y);
  });
}

// Decoders that can hand rows over as strips call sink.StripHeight() before Allocate and, on
// an answer above 0, follow the strip contract of CodecSink; the others are buffered for
// strip sinks by the caller.

// The picture size from the header alone (what the decoder would give). 1 or 0.
int SizeBmp(const uint8_t* data, size_t size, int64_t* w, int64_t* h);
int SizeGif(const uint8_t* data, size_t size, int64_t* w, int64_t* h);
int SizeJpeg(const uint8_t* data, size_t size, int64_t* w, int64_t* h);
int SizePng(const uint8_t* data, size_t size, int64_t* w, int64_t* h);
int SizeTga(const uint8_t* data, size_t size, int64_t* w, int64_t* h);
int SizePcx(const uint8_t* data, size_t size, int64_t* w, int64_t* h);

// JPEG through the decoder's own DCT scaling to 1 / denominator (1, 2, 4 or 8): the picture
// arrives ceil(w / denominator) x ceil(h / denominator).
int DecodeJpegScaled(const uint8_t* data, size_t size, int denominator, CodecSink& sink, int32_t maxSide);

int DecodeBmp(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide);
int DecodeGif(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide);
int DecodeJpeg(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide);
int DecodePng(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide);
int DecodeTiff(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide);
int DecodeTga(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide);
int DecodePcx(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide);

// Encoders append to an empty vector; the pixels are non-empty and the options checked.
int EncodeBmp(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out);
int EncodeGif(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out);
int EncodeJpeg(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out);
int EncodePng(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out);
int EncodeTiff(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out);
int EncodeTga(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out);
int EncodePcx(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out);

}  // namespace platform::codecs
