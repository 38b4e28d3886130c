// A soft round brush: size, softness and opacity, the square stamp mask they make (the tip)
// and a picture of it for buttons and the brush dialog. Used by the editor's brush tools, the
// mesh warp and the cut-out pages' mask tools; it knows nothing of any page.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/sprite/SpriteGeometry.h"

// The largest size the brush dialog offers.
constexpr int32_t kBrushMaxSize = 512;

struct PaintBrush {
  PaintBrush() = default;
  ~PaintBrush();
  PaintBrush(const PaintBrush&) = delete;
  PaintBrush& operator=(const PaintBrush&) = delete;

  // Rebuilds the tip from size and softness; on failure the old tip stays.
  void BuildTip();
  // Rebuilds the preview as side x side (the tip first when there is none); a tip larger than
  // the side is scaled down and labelled with the size.
  void BuildPreview(int32_t side);
  // Runs the brush dialog on a copy (limit cut to 512; position -1, -1 = centred; lock
  // disables softness and opacity). On OK takes size, softness and opacity back and rebuilds
  // the tip: 1. Else 0 and nothing changes. The caller rebuilds the preview.
  int EditInDialog(int32_t limit, POINT position, int32_t lock);
  // Size, softness and opacity of |other|.
  void CopySettingsFrom(const PaintBrush& other) {
    size = other.size;
    softness = other.softness;
    opacity = other.opacity;
  }

  int32_t size = 1;       // diameter in image pixels
  int32_t softness = 50;  // 0 hard .. 100
  int32_t opacity = 100;  // 1 .. 100 percent
  ImageBGRA8 preview;
  ImageMask8 tip;  // square, 255 = full strength
};

// The tip as a picture of its own size: white with the tip as alpha (the brush cursor), scaled
// to max(1, (int)(side x zoom)) with 2 x 2 samples when zoom is not 1. 0 without memory.
int BuildBrushCursorPicture(const ImageMask8& tip, double zoom, ImageBGRA8* out);
// Lays |cursor| centred on |point| of |canvas|: each pixel under it becomes white with alpha
// strength x cursor alpha / 256.
void DrawBrushFootprint(ImageBGRA8& canvas, const ImageBGRA8& cursor, POINT point, int32_t strength);
