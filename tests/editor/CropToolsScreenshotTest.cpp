// The crop tools as a user sees them, at 96 and 192 dpi: the crop frame with its veil, thirds,
// golden marks, handles and OK plate (build/editor-crop-dpiN.png), a small frame with the plate
// beside it (build/editor-crop-small-dpiN.png), the ratio dialog over the editor
// (build/editor-crop-ratio-dpiN.png), the transform frame on a turned floating layer
// (build/editor-transform-dpiN.png) and a free-crop quadrilateral
// (build/editor-freecrop-dpiN.png).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "EditorTestSupport.h"
#include "core/QWLayer.h"
#include "editor/CropTool.h"
#include "editor/FreeCropTool.h"
#include "editor/LockRatioDlg.h"
#include "editor/ToolPage.h"
#include "editor/TransTool.h"
#include "platform/Folders.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// A harbour at dusk: sky, water with a jetty, a lighthouse.
ImageBGRA16 Harbour(int32_t w, int32_t h) {
  ImageBGRA8 p8;
  p8.Create(w, h);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = p8.Pixel(x, y);
      const double horizon = 0.58 * h;
      double r, g, b;
      if (y < horizon) {
        const double t = y / horizon;
        r = 60 + 170 * t, g = 70 + 90 * t, b = 130 - 20 * t;
      } else {
        const double t = (y - horizon) / (h - horizon);
        const double ripple = 12 * std::sin(x * 0.05 + y * 0.3);
        r = 40 + 30 * t + ripple, g = 60 + 30 * t + ripple, b = 90 + 20 * t + ripple;
      }
      if (y > horizon - 0.02 * h && y < horizon + 0.01 * h && x > 0.1 * w && x < 0.55 * w) r = g = b = 45;
      if (x > 0.68 * w && x < 0.73 * w && y > 0.22 * h && y < horizon) {
        const bool band = ((int)((y - 0.22 * h) / (0.06 * h)) & 1) != 0;
        r = band ? 200 : 235, g = band ? 40 : 230, b = band ? 40 : 220;
      }
      p[0] = (uint8_t)std::clamp(b, 0.0, 255.0), p[1] = (uint8_t)std::clamp(g, 0.0, 255.0),
      p[2] = (uint8_t)std::clamp(r, 0.0, 255.0), p[3] = 255;
    }
  ImageBGRA16 p16;
  p16.FromBGRA8(&p8, 1);
  p8.Free();
  return p16;
}

// The ratio dialog that photographs itself once it runs, then closes.
class ShotLockRatioDlg : public CLockRatioDlg {
 public:
  int OnInitDialog() override {
    if (!CLockRatioDlg::OnInitDialog()) return 0;
    PostSpriteMessage(this, SM_DIALOG_TIMER, 77, 0, this);
    return 1;
  }
  int OnNotify(const SpriteMessage& msg) override {
    if (msg.id == SM_DIALOG_TIMER && msg.wParam == 77) {
      shoot();
      OnCommand(2);
      return 1;
    }
    return CLockRatioDlg::OnNotify(msg);
  }
  std::function<void()> shoot;
};

class CropScreenshot : public EditorTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    OpenAtFactor(GetParam());
    dlg->OpenPresenter();
    ASSERT_TRUE(CreateEditTools());
  }
  void TearDown() override {
    EditorAnswers::next = 7;
    if (page) page->m_toolPage.SelectTool(nullptr);
    dlg.reset();
    ReleaseToolOptionBars();
    GetSkinRenderer().FreeAll();
    EditorTest::TearDown();
  }
  // A page on the harbour, with a floating copy of its middle when asked.
  void OpenHarbour(bool floating) {
    CQWDoc doc;
    MakeDocument(doc, Harbour(1500, 1000));
    if (floating) {
      ImageBGRA16 top = Harbour(500, 340);
      ASSERT_TRUE(doc.AddLayer(&top, u"Top", -1));
      top.Free();
      doc.GetLayer(1)->x = 500;
      doc.GetLayer(1)->y = 330;
    }
    page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
  }
  void Shoot(const std::string& name) {
    page->m_view.RenderView();
    ShootFrames(name + "-dpi" + std::to_string(GetParam()));
  }
  POINT At(POINT p) {
    CSEditView& v = page->m_view;
    const RECT pic = v.PictureRect();
    return POINT{(int32_t)((p.x - v.m_visible.left) * v.m_zoom + 0.5) + pic.left - v.m_area.left,
                 (int32_t)((p.y - v.m_visible.top) * v.m_zoom + 0.5) + pic.top - v.m_area.top};
  }
  template <class T>
  void Drag(T* tool, POINT from, POINT to) {
    tool->OnMouseMove(0, At(POINT{from.x - 1, from.y}), At(from));
    tool->OnButtonDown(1, At(from), 0);
    tool->OnMouseMove(1, At(from), At(to));
    tool->OnButtonUp(1, At(to), 0);
  }
  CSEditPage* page = nullptr;
};

TEST_P(CropScreenshot, TheCropFrameWithItsGuidesAndTheRatioDialog) {
  OpenHarbour(false);
  auto* crop = dynamic_cast<CCropTool*>(FindEditTool(kToolCrop));
  ASSERT_TRUE(crop);
  ASSERT_EQ(page->m_toolPage.SelectTool(crop), 1);
  crop->m_shiftOverride = 0;
  Drag(crop, POINT{260, 180}, POINT{1240, 830});
  ASSERT_EQ(crop->m_frameShown, 1);
  // The pointer rests inside the frame, away from the plate.
  crop->OnMouseMove(0, At(POINT{500, 400}), At(POINT{520, 420}));
  Shoot("editor-crop");

  // The dialog as the option bar opens it with the lock on at 3:2.
  crop->m_ratioLock = 1;
  crop->m_lockWidth = 3;
  crop->m_lockHeight = 2;
  crop->SetLockPicture();
  ShotLockRatioDlg ratio;
  ratio.m_lock = crop->m_ratioLock;
  ratio.m_width = crop->m_lockWidth;
  ratio.m_height = crop->m_lockHeight;
  RECT r{};
  ASSERT_TRUE(ratio.Create(kLockRatioTemplate, &r));
  ratio.shoot = [&] { ShootFrames("editor-crop-ratio-dpi" + std::to_string(GetParam())); };
  EXPECT_EQ(ratio.DoModal(), 2);

  // A small frame right of the middle: the plate goes to its left.
  EditorAnswers::next = 7;  // No to the crop on leaving: the frame is dropped
  crop->Deactivate();
  ASSERT_EQ(crop->Activate(), 1);
  Drag(crop, POINT{1050, 300}, POINT{1150, 380});
  ASSERT_EQ(crop->m_frameShown, 1);
  crop->OnMouseMove(0, At(POINT{600, 600}), At(POINT{600, 610}));
  Shoot("editor-crop-small");
  crop->m_shiftOverride = -1;
}

TEST_P(CropScreenshot, TheTransformFrameOnATurnedLayer) {
  OpenHarbour(true);
  auto* trans = dynamic_cast<CTransTool*>(FindEditTool(kToolTrans));
  ASSERT_TRUE(trans);
  ASSERT_EQ(page->m_toolPage.SelectTool(trans), 1);
  trans->m_shiftOverride = 0;
  // Turned by a drag outside the frame, then grown at a corner.
  const POINT centre = trans->m_frame.centre;
  Drag(trans, POINT{centre.x + 400, centre.y}, POINT{centre.x + 400, centre.y + 90});
  EXPECT_GT(trans->m_frame.angle, 0.1);
  const POINT corner = trans->m_frame.corner[3];
  Drag(trans, corner, POINT{corner.x + 60, corner.y + 50});
  trans->OnMouseMove(0, At(POINT{200, 200}), At(POINT{210, 200}));
  Shoot("editor-transform");
  trans->m_shiftOverride = -1;
}

TEST_P(CropScreenshot, AFreeCropQuadrilateral) {
  OpenHarbour(false);
  auto* free = dynamic_cast<CFreeCropTool*>(FindEditTool(kToolFreeCrop));
  ASSERT_TRUE(free);
  ASSERT_EQ(page->m_toolPage.SelectTool(free), 1);
  Drag(free, POINT{300, 200}, POINT{1200, 800});
  ASSERT_EQ(free->m_frameShown, 1);
  Drag(free, POINT{300, 200}, POINT{380, 170});
  Drag(free, POINT{1200, 800}, POINT{1120, 860});
  free->OnMouseMove(0, At(POINT{700, 500}), At(POINT{710, 500}));
  Shoot("editor-freecrop");
}

INSTANTIATE_TEST_SUITE_P(Dpi, CropScreenshot, testing::Values(1, 2));

}  // namespace
