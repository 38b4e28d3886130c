/*
 * Runs a modal question box from creation to answer. ShowMessage builds the box as a local object;
 * Create loads the icons and stores the text and kinds, which OnInitDialog then reads to show,
 * size and place the controls. Yes and No reach m_result from a button click or a letter key, and
 * OnCancel supplies the answer for a box dismissed without one.
 */
#include "ui/dialogs/MessageDlg.h"

#include <mutex>

#include "ui/skin/Draw.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/controls/StaticText.h"

namespace {

// Buttons are one strip of this height along the bottom edge.
constexpr int32_t kButtonHeight = 28;
// The text may use the static text's height less this before the box grows.
constexpr int32_t kTextMargin = 10;

}  // namespace

CSMessageDlg::CSMessageDlg() { m_text[0] = 0; }

CSMessageDlg::~CSMessageDlg() {
  // Not drawn any more once out of the window's lists.
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_icons.Free();
}

int CSMessageDlg::Create(const char16_t* text, int iconKind, int buttonKind) {
  RECT r{};
  if (!CDialogSprite::Create(kMessageTemplate, &r)) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  const char16_t* path = skin.MakeSkinFilePath(u"messagebox.png");
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // An empty path or a strip that fails to load makes the whole creation fail, so Draw can count
    // on a loaded strip.
    if (!path[0] || !m_icons.LoadStrip(path, kMessageIconCell)) return 0;
  }
  CopyStringCut(m_text, 1024, text ? text : u"");
  m_buttonKind = buttonKind;
  m_iconKind = iconKind;
  return 1;
}

int CSMessageDlg::OnInitDialog() {
  auto* label = dynamic_cast<CSStaticText*>(GetControl(kMessageTextId));
  if (!label) return 0;
  label->SetText(m_text);

  const auto show = [&](int32_t id, bool on) {
    if (CDialogControl* c = GetControl(id)) c->ShowSprite(on ? 1 : 0);
  };
  show(kAnswerOk, m_buttonKind == kMessageOk);
  show(kAnswerYes, m_buttonKind == kMessageYesNo || m_buttonKind == kMessageYesNoCancel);
  show(kAnswerNo, m_buttonKind == kMessageYesNo || m_buttonKind == kMessageYesNoCancel);
  show(kAnswerCancel, m_buttonKind == kMessageYesNoCancel);
  show(kMessageCheckId, false);

  // Only the Yes/No box takes letter keys; OnKeyDown ignores them for the other kinds.
  if (m_buttonKind == kMessageYesNo) {
    if (CWindowHost* window = WindowHostOf(this)) {
      window->AddAccelerator(this, 'Y', 0, 0);
      window->AddAccelerator(this, 'N', 0, 0);
    }
  }

  // A long text makes the box taller and moves the buttons down.
  int32_t textHeight;
  {
    // The height is copied out under the label's own lock, which is released again before any
    // bounds change.
    std::lock_guard<std::recursive_mutex> g(label->Lock());
    textHeight = label->m_textImage.height;
  }
  const RECT lb = label->Bounds();
  const int32_t room = RectHeight(lb) - kTextMargin;
  if (textHeight > room) {
    // With a label 60 high the room is 50; a text 80 high gives 30 extra, and the label grows to
    // 90, whose room is exactly 80.
    const int32_t extra = textHeight - room;
    const RECT b = Bounds();
    m_height += extra;
    SetBounds(b.left, b.top, RectWidth(b), m_height);
    label->SetBounds(lb.left, lb.top, RectWidth(lb), RectHeight(lb) + extra);
    // The buttons in use are placed again below, but the check control is not, so this shift alone
    // keeps it in step.
    for (int32_t id : {kAnswerOk, kAnswerYes, kAnswerNo, kMessageCheckId, kAnswerCancel}) {
      if (CDialogControl* c = GetControl(id)) {
        const RECT cb = c->Bounds();
        c->SetBounds(cb.left, cb.top + extra, RectWidth(cb), RectHeight(cb));
      }
    }
  }

  // Read after the growth above, so the strip sits at the new bottom edge: a height of 200 gives y
  // = 171, leaving one pixel free below.
  const int32_t W = m_width, H = m_height, y = H - kButtonHeight - 1;
  const auto place = [&](int32_t id, int32_t x, int32_t width) {
    if (CDialogControl* c = GetControl(id)) c->SetBounds(x, y, width, kButtonHeight);
  };
  if (m_buttonKind == kMessageOk) {
    place(kAnswerOk, 1, W - 2);
  } else if (m_buttonKind == kMessageYesNo) {
    // A width of 300 gives a = 148: Yes covers 1 to 148 and No 150 to 297, with one pixel between
    // them.
    const int32_t a = (W - 3) / 2;
    place(kAnswerYes, 1, a);
    place(kAnswerNo, a + 2, a);
  } else if (m_buttonKind == kMessageYesNoCancel) {
    // A width of 300 gives a = 99: Yes covers 1 to 98, No 100 to 197. Cancel takes what the
    // division leaves, 199 to 298.
    const int32_t a = (W - 2) / 3;
    place(kAnswerYes, 1, a - 1);
    place(kAnswerNo, a + 1, a - 1);
    place(kAnswerCancel, 2 * a + 1, W - 2 - 2 * a);
  }
  return 1;
}

int CSMessageDlg::Draw(uint32_t tick) {
  const int drawn = CDialogSprite::Draw(tick);
  if (drawn && !m_canvas.IsEmpty()) {
    if (const ImageBGRA8* icon = m_icons.Get(m_iconKind)) BlendImage(m_canvas, *icon, 10, 40, 1, nullptr, 256);
  }
  return drawn;
}

int CSMessageDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED) {
    const int32_t id = (int32_t)msg.wParam;
    // Yes and No count only once UpdateData accepts the controls' values; the other ids are left
    // to OnCommand.
    if ((id == kAnswerYes || id == kAnswerNo) && UpdateData(1)) m_result = id;
    OnCommand(id);
  }
  // Names CMessageSprite directly, so no OnNotify of CDialogSprite runs for this message.
  return CMessageSprite::OnNotify(msg);
}

void CSMessageDlg::OnCancel() { m_result = m_buttonKind == kMessageYesNo ? kAnswerNo : kAnswerCancel; }

void CSMessageDlg::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  // Escape does not close a message box; Enter acts through the focused button only.
  if (m_buttonKind != kMessageYesNo) return;
  if (vk == 'N' || vk == 'n') {
    if (UpdateData(1)) m_result = kAnswerNo;
  } else if (vk == 'Y' || vk == 'y') {
    if (UpdateData(1)) m_result = kAnswerYes;
  }
}

int ShowMessage(const char16_t* text, int iconKind, int buttonKind) {
  CSMessageDlg box;
  if (!box.Create(text, iconKind, buttonKind)) return -1;
  return box.DoModal();
}
