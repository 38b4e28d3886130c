// The transform tool: the crop tool's frame put on a floating layer; dragging it scales, turns
// or (in the free mode, corner by corner) distorts the layer, re-rendered live from a copy
// taken at activation, and kept by the OK button, a double click or Yes on leaving.
#pragma once
#include <cstdint>

#include "algorithms/geometry/ShapeTransform.h"
#include "editor/CropTool.h"

constexpr int32_t kTransKeepRatioId = 30011;
constexpr int32_t kTransKeepShapeId = 30012;
constexpr int32_t kTransFreeId = 30013;

class CTransTool : public CCropTool {
 public:
  CTransTool();
  ~CTransTool() override;

  int Activate() override;
  void Deactivate() override;
  int Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) override;
  void OnNotify(const SpriteMessage& msg) override;
  int Apply() override;
  void UpdatePreview() override;

  // Fills the record from the frame and renders: the preview from the saved pixels into the
  // layer, or (|final|) the whole transform through the progress box. 1 on success.
  int ApplyTransform(int final);
  void UpdateOptionButtons();
  // The layer back as it was at activation.
  void RestoreLayer();
  // 1 when the frame still lies exactly on the saved rectangle.
  int FrameUntouched() const;

  CQWDoc* m_document = nullptr;
  uint32_t m_layerId = 0;  // looked up at each use: the journal may rebuild the layers
  ImageBGRA16 m_saved;
  POINT m_savedOffset{0, 0};
  POINT m_savedRect[2]{};  // both zero when nothing is pending
  ShapeTransformParams m_params{};
  // The final run (tests run it themselves): 1 with |target| replaced by the result.
  int (*m_runFinal)(CAlgorithm* algorithm, const void* params, const char16_t* caption, ImageBGRA16* target) = nullptr;
};
