// The per-format decoders and encoders behind platform/Codec.h.
#pragma once
#include "platform/Codec.h"

namespace platform::codecs {

// A picture size every decoder accepts: both sides positive and within the limit.
inline bool SizeAllowed(int64_t w, int64_t h, int32_t maxSide) {
  return w > 0 && h > 0 && w <= maxSide && h <= maxSide;
}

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
