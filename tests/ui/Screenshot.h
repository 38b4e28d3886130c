// Screenshots of the test windows, written into the build tree for people to look at.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "platform/Text.h"

// Client pixels as a picture: the window's BGRA words with the alpha made opaque.
inline ImageBGRA8 ToPicture(const std::vector<uint32_t>& pixels, int32_t w, int32_t h) {
  ImageBGRA8 img;
  if (w <= 0 || h <= 0 || !img.Create(w, h)) return img;
  for (int32_t i = 0; i < w * h; ++i) {
    const uint32_t v = pixels[(size_t)i] | 0xFF000000u;
    std::memcpy(img.data + (size_t)i * 4, &v, 4);
  }
  return img;
}

// Writes the pixels as <build>/<name>.png; 1 or 0.
inline int SaveScreenshot(const std::vector<uint32_t>& pixels, int32_t w, int32_t h, const std::string& name) {
  ImageBGRA8 img = ToPicture(pixels, w, h);
  const std::string path = std::string(QV_BIN_DIR) + "/../" + name + ".png";
  const int ok = !img.IsEmpty() && img.SaveFile(platform::FromUtf8(path).c_str(), 0);
  img.Free();
  return ok;
}
