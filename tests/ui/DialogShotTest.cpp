// Modal dialogs over a window with the real dialog pictures, at DPI factors 1 and 2, saved in
// the build tree for a look: the colour picker (build/colorpicker-dpi<f>.png) and a slider
// whose value is being typed (build/slider-typing-dpi<f>.png).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DialogSpriteTestSupport.h"
#include "Screenshot.h"
#include "SpriteTestSupport.h"
#include "core/ColorTables.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/Slider.h"
#include "ui/dialogs/ColorPicker.h"
#include "ui/dialogs/StringDialog.h"

namespace {

using namespace dialogtest;

// The factor scales the work area and the dpi together, so factor 2 gives 1400 x 1040 pixels at
// 192 dpi and both pictures show the same layout.
template <int kFactor>
class DialogShot : public DialogFixture {
 protected:
  std::unique_ptr<platform::Window> MakeBackend() override {
    platform::HeadlessOptions o;
    o.workWidth = 700 * kFactor;
    o.workHeight = 520 * kFactor;
    o.dpi = 96 * kFactor;
    auto h = std::make_unique<platform::HeadlessWindow>(o);
    // Kept as a plain pointer because ownership leaves with the return value; Save needs the
    // headless type to read the pixels back.
    shot = h.get();
    return h;
  }
  void SetUp() override {
    DialogFixture::SetUp();
    InitColorTables();
    const fs::path bin(QV_BIN_DIR);
    for (const char* f : {"basic/dialogframe.png", "basic/defwndicon.png"})
      fs::copy_file(bin / f, root / f, fs::copy_options::overwrite_existing);
  }
  // Renders a few frames and writes the window to build/<name>-dpi<factor>.png.
  void Save(const std::string& name) {
    // No render thread runs in these tests, so frames are drawn by hand: twenty of them 40 ms
    // apart, from 20000 to 20760.
    for (uint32_t t = 0; t < 20; ++t) window->RenderFrame(20000 + t * 40);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = shot->Pixels(&w, &h);
    EXPECT_EQ(SaveScreenshot(pixels, w, h, name + "-dpi" + std::to_string(kFactor)), 1);
  }

  void ColorPicker() {
    Strings()[u"colorpicker"] = u"Colour";
    Strings()[u"dlgUse windows color picker"] = u"Type in a colour...";
    // Queued before PickColor, whose modal loop runs it.
    Step([this] {
      auto* d = TopPopupAs<CColorPickerDlg>();
      ASSERT_NE(d, nullptr);
      // A warm orange, a little light.
      d->OnLButtonDown(POINT{d->m_wheelX + d->m_wheelRadius / 2, d->m_wheelY - d->m_wheelRadius / 4}, 0);
      // Five eighths of the way down the bar: a top of 0 and a bottom of 80 would give 50.
      d->OnLButtonDown(POINT{(d->m_bar.left + d->m_bar.right) / 2, (d->m_bar.top * 3 + d->m_bar.bottom * 5) / 8}, 0);
      Save("colorpicker");
      d->OnCommand(2);
    });
    // The colour passed in has full alpha, so an alpha of 0 can only report the cancelled dialog.
    EXPECT_EQ(PickColor(ColorBGRA16{1000, 20000, 40000, 65535}).a, 0);
  }

  void SliderTyping() {
    Strings()[u"sliderInputTip"] = u"Enter a value from %g to %g.";
    Strings()[u"sliderInputValue"] = u"Value";
    Recorder owner;
    ASSERT_EQ(owner.Create(nullptr, window.get(), 77, RECT{40, 60, 460, 140}, 1), 1);
    window->AppendRootSprite(&owner);
    CSliderSprite slider;
    ASSERT_EQ(slider.Create(&owner, nullptr, 5, RECT{20, 30, 320, 50}, 2), 1);
    owner.AddChild(&slider);
    slider.SetRange(2000, 12000, 5600, 1, u"K");
    Step([this] {
      auto* dlg = TopPopupAs<CSStringDialog>();
      ASSERT_NE(dlg, nullptr);
      auto* edit = dynamic_cast<CEditSprite*>(dlg->GetControl(kStringEditId));
      ASSERT_NE(edit, nullptr);
      // Emptied first, so the value comes from the typed characters alone.
      edit->SetText(u"");
      for (char16_t ch : std::u16string(u"6500")) edit->OnChar(ch, 1, 0);
      Save("slider-typing");
      SendKey(platform::VK_RETURN);
    });
    // Blocks until the typing dialog has closed, so the slider's value can be checked right after
    // it.
    slider.OnNotify(SpriteMessage{&slider.m_valueButton, &slider, SM_BUTTON_CLICKED, 0, kSliderValueId, 0});
    EXPECT_EQ(slider.m_value.load(), 6500);
  }

  platform::HeadlessWindow* shot = nullptr;
};

using DialogShot1 = DialogShot<1>;
using DialogShot2 = DialogShot<2>;
TEST_F(DialogShot1, ColorPicker) { ColorPicker(); }
TEST_F(DialogShot2, ColorPicker) { ColorPicker(); }
TEST_F(DialogShot1, SliderTyping) { SliderTyping(); }
TEST_F(DialogShot2, SliderTyping) { SliderTyping(); }

}  // namespace
