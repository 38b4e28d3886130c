/*
 * Builds a dialog from a text template, runs it modally and moves values between its controls and
 * bound members. Create reads the template, makes the controls as children and leaves the dialog
 * hidden. DoModal calls OnInitDialog, where derived classes can bind members, then raises the
 * dialog, handles window events until m_result is non-zero and takes everything down. Buttons and
 * keys end in m_result: 1 for OK, 2 for cancel. Draw runs on the render thread and shares the fade
 * and redraw fields with the window thread.
 */
#include "ui/dialogs/DialogSprite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/Sync.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "ui/sprite/BlendTables.h"
#include "ui/controls/CheckBox.h"
#include "ui/skin/Draw.h"
#include "ui/controls/EditSprite.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/Tree.h"

// The z the next dialog is created at. A running dialog holds it one higher, so a dialog opened
// from it lies on top.
std::atomic<uint32_t> g_dialogZ{kFirstDialogZ};

namespace {

// Indexed by template kind, and asked only for kinds that MakeControl does not build itself.
std::atomic<DialogControlFactory> g_factories[8];

constexpr int32_t kFadeMs = 500;
constexpr int32_t kCloseDelayMs = 100;
// Small dialogs keep a little of the window showing through.
constexpr uint32_t kOpaqueFromPixels = 200000;
constexpr uint8_t kTranslucentAlpha = 220;
// Dark pixels of the title band are pulled toward a grey by at most this much (of 255).
constexpr int32_t kTitleShading = 120;
constexpr int32_t kTitleShadingRows = 32;

// The integer a text starts with: blanks, an optional sign, digits up to the first other
// character; 0 without digits. Saturates instead of overflowing.
int64_t LeadingInteger(const char16_t* s) {
  while (*s == u' ' || *s == u'\t' || *s == u'\n' || *s == u'\r' || *s == u'\v' || *s == u'\f') s++;
  bool negative = false;
  if (*s == u'-' || *s == u'+') negative = *s++ == u'-';
  int64_t v = 0;
  // The cap of 2^40 is far outside 32 bits, so callers still see the number as out of range while
  // v * 10 cannot overflow. "-12abc" gives -12.
  for (; *s >= u'0' && *s <= u'9'; s++) v = std::min<int64_t>(v * 10 + (*s - u'0'), (int64_t)1 << 40);
  return negative ? -v : v;
}

int32_t ClampToInt32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

void ShowCheckFailure(const std::u16string& text) {
  char16_t cut[128];
  CopyStringCut(cut, 128, text.c_str());
  ShowMessage(cut, 3, 4);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// What the shell provides

const char16_t* DialogLookupString(const char16_t* key) {
  // Loaded once into a local, so the test and the call use the same pointer. Without hooks every
  // lookup finds nothing.
  ToolkitHooks* hooks = g_toolkitHooks.load();
  return hooks && key && key[0] ? hooks->DialogString(key) : nullptr;
}

const char16_t* DialogTextOf(const char16_t* key) {
  const char16_t* t = DialogLookupString(key);
  // Falls back to the key itself and never returns null, so text without a translation is shown as
  // written.
  return t ? t : (key ? key : u"");
}

std::u16string DialogTemplateFolder() {
  ToolkitHooks* hooks = g_toolkitHooks.load();
  return hooks ? hooks->DialogTemplateFolder() : std::u16string();
}

DialogControlFactory SetDialogControlFactory(int8_t kind, DialogControlFactory factory) {
  if (kind < 0 || kind >= (int8_t)std::size(g_factories)) return nullptr;
  // The factory that was set before is returned, so a caller can put it back.
  return g_factories[kind].exchange(factory);
}

int8_t TemplateKindOfClass(std::u16string_view name) {
  if (name == u"Static") return kTemplateStatic;
  if (name == u"Button") return kTemplateButton;
  if (name == u"Edit") return kTemplateEdit;
  if (name == u"ListBox") return kTemplateListBox;
  // The system's class is called msctls_trackbar32, so part of the name is enough here; the other
  // names must match exactly.
  if (name.find(u"trackbar") != std::u16string_view::npos) return kTemplateTrackbar;
  return kTemplateUnknown;
}

// ---------------------------------------------------------------------------------------
// Dialog units

void DialogFontScaler::Attach(const DialogTemplate* tmpl, int dpi) {
  // Rejected arguments leave the scaler detached, and all its sizes are then 0.
  Detach();
  if (!tmpl || dpi <= 0) return;
  // Only the pointer is kept, so the template must outlive the scaler.
  m_template = tmpl;
  // The template font's average character is 6 x 13 pixels at 96 dpi.
  m_baseX = std::max(1, (6 * dpi + 48) / 96);
  m_baseY = std::max(1, (13 * dpi + 48) / 96);
}

void DialogFontScaler::Detach() {
  m_template = nullptr;
  m_baseX = m_baseY = 0;
}

int32_t DialogFontScaler::ClientWidth() const {
  // A horizontal dialog unit is a quarter of the character width, a vertical one an eighth of its
  // height: 200 units at base 6 are 300 pixels.
  return m_template ? (int32_t)(m_template->width * m_baseX * 0.25 + 0.5) : 0;
}

int32_t DialogFontScaler::ClientHeight() const {
  return m_template ? (int32_t)(m_template->height * m_baseY * 0.125 + 0.5) : 0;
}

RECT DialogFontScaler::ItemRect(size_t i) const {
  if (!m_template || i >= m_template->items.size()) return RECT{};
  const DialogTemplateItem& it = m_template->items[i];
  // Rounds halves away from zero on both sides: at base 6, 3 units give 5 pixels and -3 units give
  // -5.
  const auto sx = [&](int32_t v) { return (int32_t)(v * (double)m_baseX / 4 + (v < 0 ? -0.5 : 0.5)); };
  const auto sy = [&](int32_t v) { return (int32_t)(v * (double)m_baseY / 8 + (v < 0 ? -0.5 : 0.5)); };
  const int32_t x = sx(it.x), y = sy(it.y);
  // Sizes are rounded apart from positions, so items of equal width stay equal wherever they are
  // placed.
  return RECT{x, y, x + sx(it.width), y + sy(it.height)};
}

// ---------------------------------------------------------------------------------------
// Life

CDialogSprite::CDialogSprite() {
  m_kind |= SPRITE_KIND_DIALOG;
  // Invisible until RunShown starts the fade or sets full alpha.
  m_alpha = 0;
  m_animState = 0;
  m_caption[0] = 0;
}

CDialogSprite::~CDialogSprite() {
  // Out of the window's lists first: this waits for a frame in progress, after which the render
  // thread no longer reaches the pictures freed below.
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  platform::CriticalLock g(m_lock);
  m_icon.Free();
  m_captionImage.Free();
  m_frameImage.Free();
  m_bindings.clear();
  m_templateControls.clear();
}

void CDialogSprite::Destroy(int flag) {
  for (TemplateControl& t : m_templateControls) {
    // After a Create that failed halfway, the later entries have no control.
    if (!t.control) continue;
    t.control->m_closed = 1;
    t.control->m_autoDelete = 1;
  }
  m_bindings.clear();
  CSprite::Destroy(flag);
  // The controls went with the children.
  m_templateControls.clear();
}

void CDialogSprite::RecordTemplateControl(const DialogTemplateItem& item, const RECT& clientRect) {
  TemplateControl t;
  t.kind = TemplateKindOfClass(item.className);
  // Template coordinates begin below the title, so each item moves down by its height.
  t.rect = OffsetRect(clientRect, 0, kDialogTitleOffset);
  // Points into Create's local template and is reset before Create returns.
  t.item = &item;
  t.controlId = item.id;
  const std::u16string& text = item.text;
  // A text such as "#CRemember" is split into the letter C, which selects the control in
  // MakeControl, and the label "Remember". With nothing after the letter it is taken as plain
  // text.
  if (text.size() > 2 && text[0] == u'#') {
    t.codeLetter = (int8_t)(uint8_t)(text[1] & 0xFF);
    CopyStringCut(t.text, 256, text.c_str() + 2);
  } else {
    CopyStringCut(t.text, 256, text.c_str());
  }
  m_templateControls.push_back(t);
}

int CDialogSprite::Create(int32_t templateId, RECT* rect) {
  CWindowHost* window = CurrentWindowHost();
  // Dialogs live on the window thread; a worker thread asking for one gets none.
  if (!window || !rect || !window->IsWindowThread()) return 0;
  // The template, laid out at 96 dpi whatever the display's resolution: the render window
  // scales the whole back buffer.
  DialogTemplate tmpl;
  std::u16string path = DialogTemplateFolder();
  // The number is appended directly, so the folder has to end with a separator.
  path += platform::FromUtf8(std::to_string(templateId));
  path += u".txt";
  if (!LoadDialogTemplate(path, templateId, &tmpl)) return 0;
  DialogFontScaler scaler;
  scaler.Attach(&tmpl, 96);

  m_templateControls.clear();
  for (size_t i = 0; i < tmpl.items.size(); i++) RecordTemplateControl(tmpl.items[i], scaler.ItemRect(i));
  m_width = scaler.ClientWidth();
  m_height = scaler.ClientHeight() + kDialogExtraHeight;
  CopyStringCut(m_caption, 256, tmpl.caption.c_str());

  // A rectangle without width asks for a centred dialog; the place found is written back to the
  // caller.
  if (rect->right == rect->left) {
    // The part of the window that is on a screen, in back-buffer pixels.
    RECT v{};
    platform::Window* pw = window->PlatformWindow();
    if (pw) {
      // A minimized window has no useful position on the screen, so the restored one is used.
      const platform::WindowRect w = pw->ShowState() == platform::WindowShowState::Minimized
                                         ? pw->GetRestoredRect()
                                         : pw->GetWindowRect();
      RECT s{w.left, w.top, w.right, w.bottom};
      const RECT screen = GetSkinRenderer().VirtualScreen;
      // Without a known screen the whole window counts as visible.
      if (screen.right > screen.left && screen.bottom > screen.top) {
        s.left = std::max(s.left, screen.left);
        s.top = std::max(s.top, screen.top);
        s.right = std::min(s.right, screen.right);
        s.bottom = std::min(s.bottom, screen.bottom);
      }
      // From screen pixels to back-buffer pixels: a window from -300 to 1200 with the screen
      // starting at 0 and a factor of 1.5 is visible from 200 to 1000.
      const double f = window->DpiFactor() > 0 ? window->DpiFactor() : 1.0;
      v = RECT{(int32_t)((s.left - w.left) / f), (int32_t)((s.top - w.top) / f), (int32_t)((s.right - w.left) / f),
               (int32_t)((s.bottom - w.top) / f)};
      // When the visible part is too small, the window moves to the origin at its old size and the
      // dialog is centred in the whole back buffer.
      if (m_width > v.right - v.left || m_height > v.bottom - v.top) {
        pw->MoveResize(platform::WindowRect{0, 0, w.Width(), w.Height()});
        v = RECT{0, 0, window->BackBufferWidth(), window->BackBufferHeight()};
      }
    }
    // A dialog 300 wide in a visible part from 200 to 1000 starts at 450.
    const int32_t x = (int32_t)((v.right - v.left - m_width) * 0.5 + v.left);
    const int32_t y = (int32_t)((v.bottom - v.top - m_height) * 0.5 + v.top);
    *rect = RECT{x, y, x + m_width, y + m_height};
  }

  // Without a parent the dialog is a root sprite, placed by its z.
  if (!CSprite::Create(nullptr, window, templateId, *rect, g_dialogZ.load())) return 0;

  // The template's caption may be a lookup key, so it is translated before RenderCaption draws it.
  if (const char16_t* t = DialogLookupString(m_caption)) CopyStringCut(m_caption, 256, t);
  if (!RenderCaption()) return 0;

  SkinRenderer& skin = GetSkinRenderer();
  // An icon set before Create is kept. A missing default icon is tolerated, while a missing frame
  // picture below fails, because Draw paints nothing without it.
  if (m_icon.IsEmpty()) {
    ImageBGRA8 icon;
    const char16_t* p = skin.MakeFilePath(skin.BasicFolder(), u"defwndicon.png");
    if (p[0] && icon.LoadFile(p)) {
      // The file is read before the lock is taken, so the render thread waits only for the
      // assignment.
      platform::CriticalLock g(m_lock);
      m_icon = icon;
    }
  }
  {
    ImageBGRA8 frame;
    const char16_t* p = skin.MakeFilePath(skin.BasicFolder(), u"dialogframe.png");
    if (!p[0] || !frame.LoadFile(p)) return 0;
    platform::CriticalLock g(m_lock);
    m_frameImage.Free();
    m_frameImage = frame;
  }

  const int created = CreateTemplateControls();
  // The template's records are gone with this function.
  for (TemplateControl& t : m_templateControls) t.item = nullptr;
  if (!created) return 0;

  // Shares id 2 with the cancel button, so a click on it reaches OnCancel through OnCommand.
  if (!m_closeButton.Create(this, m_renderWindow, 2, RECT{m_width - 32, 1, m_width - 1, 32}, 2, nullptr, u"close.png",
                            0))
    return 0;
  AddChild(&m_closeButton);

  if (CDialogControl* ok = GetControl(1)) window->SetFocusSprite(ok, 1);

  // Shown by DoModal.
  m_visible = 0;
  if (Parent()) InvalidateRect(RECT{}, 1);
  FreeCanvas();
  return 1;
}

int CDialogSprite::RenderCaption() {
  ImageBGRA8 img;
  // Leaves 40 pixels of the width free and never asks for less than one. The image is rendered
  // first and swapped in under the lock.
  if (!GetSkinRenderer().RenderTextLocked(m_caption, &img, nullptr, 0, std::max(1, m_width - 40))) return 0;
  platform::CriticalLock g(m_lock);
  m_captionImage.Free();
  m_captionImage = img;
  m_fullRedraw = 1;
  return 1;
}

CDialogControl* CDialogSprite::MakeControl(size_t i) {
  // Until its own Create succeeds, a new control belongs to a unique_ptr and is deleted on
  // failure; release then hands it to CreateTemplateControls.
  const TemplateControl& t = m_templateControls[i];
  const char16_t* text = DialogTextOf(t.text);
  switch (t.kind) {
    case kTemplateStatic: {
      auto c = std::make_unique<CSStaticText>();
      // The sprite gets an id made from its position in the template. GetControl still finds it by
      // the template's id, which is kept in the record.
      if (!c->Create(this, 1000 + (int32_t)i, t.rect, text, 0)) return nullptr;
      return c.release();
    }
    case kTemplateButton: {
      // Check boxes and radio buttons share the template class Button, so only the code letter
      // tells them from a push button.
      if (t.codeLetter == 'C' || t.codeLetter == 'R') {
        std::unique_ptr<CSCheckBox> c(t.codeLetter == 'C' ? new CSCheckBox() : new CSRatioButton());
        if (!c->Create(this, t.controlId, t.rect, text)) return nullptr;
        return c.release();
      }
      auto c = std::make_unique<CSButton>();
      if (!c->Create(this, m_renderWindow, t.controlId, t.rect, 2, text, nullptr, 0)) return nullptr;
      return c.release();
    }
    case kTemplateEdit: {
      auto c = std::make_unique<CEditSprite>();
      if (!c->Create(this, t.controlId, t.rect, 2, text)) return nullptr;
      return c.release();
    }
    case kTemplateListBox: {
      auto c = std::make_unique<CFlatSimpleList>();
      if (!c->Create(this, m_renderWindow, t.controlId, t.rect, 2)) return nullptr;
      c->SetBounds(t.rect.left, t.rect.top, RectWidth(t.rect), RectHeight(t.rect));
      return c.release();
    }
    default: {
      DialogControlFactory f = t.kind >= 0 ? g_factories[t.kind].load() : nullptr;
      // Without a factory the result is null, which makes the whole Create fail.
      return f ? f(this, t, i) : nullptr;
    }
  }
}

int CDialogSprite::CreateTemplateControls() {
  for (size_t i = 0; i < m_templateControls.size(); i++) {
    CDialogControl* c = MakeControl(i);
    if (!c) return 0;
    // Owned as a child from now on, also when a later control fails.
    c->m_autoDelete = 1;
    m_templateControls[i].control = c;
    AddChild(c);
  }
  return 1;
}

CDialogControl* CDialogSprite::GetControl(int32_t id) {
  for (const TemplateControl& t : m_templateControls) {
    // The first item with the id wins. Null means an unknown id or a control that was not made.
    if (t.controlId == id) return t.control;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Modal run

int CDialogSprite::OnInitDialog() { return 1; }

void CDialogSprite::SetInitialFocus() {
  CWindowHost* window = WindowHostOf(this);
  if (CDialogControl* ok = GetControl(1); ok && window) window->SetFocusSprite(ok, 0);
}

int CDialogSprite::DoModal() {
  CWindowHost* window = WindowHostOf(this);
  if (!window || !IsAlive()) return 0;
  // A dialog that refuses to start is never shown, and leaves the popups and g_dialogZ alone.
  const int started = OnInitDialog();
  if (started) RunShown(window);

  platform::SleepMs(kCloseDelayMs);
  InvalidateRect(RECT{}, 1);
  ShowSprite(0);
  {
    platform::CriticalLock g(m_lock);
    // Set by RunShown, so the popup and the z are taken back only if they were raised.
    if (m_raisedZ) {
      window->PopPopup(this);
      g_dialogZ--;
      m_raisedZ = 0;
    }
    // Removed while the dialog still exists, so no key is sent to a destroyed sprite.
    window->RemoveAccelerators(this);
    if (int32_t key = m_liveKey.exchange(0)) UnregisterLiveObject(key);
  }
  // Outside the own lock: deleting the controls takes the window's render lock.
  Destroy(0);
  // Destroy removes the controls and bindings but not this object, so the result and the bound
  // members can still be read. Another run needs a new Create.
  return started ? m_result.load() : 0;
}

void CDialogSprite::RunShown(CWindowHost* window) {
  window->PushPopup(this);
  // Raised only now, after Create has taken the old value for this dialog.
  g_dialogZ++;
  m_raisedZ = 1;
  window->AddAccelerator(this, platform::VK_ESCAPE, 0, 0);
  SetInitialFocus();

  if (g_animationsOn.load()) {
    const uint32_t now = platform::TickCount();
    // Both times are set before the state, because the render thread reads them as soon as the
    // state is non-zero.
    m_animStart = now;
    m_animEnd = now + kFadeMs;
    m_animState = 1;
  } else {
    m_animState = 0;
    m_alpha = 255;
    m_fullRedraw = 1;
  }
  // Zero means still open. A result set during OnInitDialog is dropped here.
  m_result = 0;

  // Every event of the window goes through here while the dialog runs: keys reach the window's
  // accelerators and the focused sprite, sprite messages and timers keep being served.
  platform::Window* pw = window->PlatformWindow();
  while (m_result.load() == 0) {
    platform::WindowEvent e;
    const int got = pw ? pw->GetEvent(e) : -1;
    if (got < 0) {
      // The window is gone: nobody can answer any more.
      m_result = 2;
      break;
    }
    if (got > 0) pw->DispatchEvent(e);
  }

  if (m_fadeOutOnClose && g_animationsOn.load()) {
    // The fade works in window coordinates, so the dialog's own rectangle is converted first.
    RECT r = ClientToWindowRect(RECT{0, 0, Width(), Height()});
    window->FadeOutRect(&r, nullptr);
  }
}

void CDialogSprite::OnShowModal() {
  if (CWindowHost* window = WindowHostOf(this)) window->HideTip();
  m_fullRedraw = 1;
  ShowSprite(1);
}

// ---------------------------------------------------------------------------------------
// Answers

void CDialogSprite::OnCommand(int32_t id) {
  if (id == 1) OnOK();
  else if (id == 2) OnCancel();
}

void CDialogSprite::OnCancel() { m_result = 2; }

void CDialogSprite::OnOK() {
  // A value that fails its check leaves m_result at 0, so the dialog stays open for correction.
  if (UpdateData(1)) m_result = 1;
}

void CDialogSprite::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  if (vk == platform::VK_RETURN) OnOK();
  else if (vk == platform::VK_ESCAPE) OnCancel();
}

int CDialogSprite::OnNotify(const SpriteMessage& msg) {
  // wParam is the id of the clicked button; ids other than 1 and 2 have no effect in OnCommand.
  if (msg.id == SM_BUTTON_CLICKED) OnCommand((int32_t)msg.wParam);
  return CMessageSprite::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// Value exchange

void CDialogSprite::AddBinding(int32_t id, void* member, int32_t kind, int32_t maximum, int32_t minimum) {
  if (!member) return;
  for (size_t i = 0; i < m_templateControls.size(); i++) {
    if (m_templateControls[i].controlId != id) continue;
    // The binding keeps the control's index, not its pointer. An unknown id adds nothing and
    // reports nothing.
    m_bindings.push_back(DialogBinding{i, member, kind, maximum, minimum});
    return;
  }
}

void CDialogSprite::BindControl(int32_t id, int32_t* member) { AddBinding(id, member, kBindInt, 0, 0); }
void CDialogSprite::BindControl(int32_t id, std::u16string* member) { AddBinding(id, member, kBindString, 0, 0); }
void CDialogSprite::BindControl(int32_t id, uint32_t* member) { AddBinding(id, member, kBindUnsigned, 0, 0); }
void CDialogSprite::BindControl(int32_t id, int32_t* member, int32_t maximum, int32_t minimum) {
  AddBinding(id, member, kBindIntRange, maximum, minimum);
}

int CDialogSprite::UpdateData(int save) {
  // Runs in the order of binding and stops at the first failure; members handled before that keep
  // their new values.
  for (const DialogBinding& b : m_bindings) {
    if (b.templateControl >= m_templateControls.size()) return 0;
    CDialogControl* c = m_templateControls[b.templateControl].control;
    if (!c) return 0;
    if (!save) {
      switch (b.kind) {
        case kBindInt:
        case kBindIntRange:
          c->SetWindowText(platform::FormatText(u"%d", *static_cast<int32_t*>(b.member)).c_str());
          break;
        case kBindString:
          c->SetWindowText(static_cast<std::u16string*>(b.member)->c_str());
          break;
        case kBindUnsigned:
          c->SetWindowText(platform::FormatText(u"%u", *static_cast<uint32_t*>(b.member)).c_str());
          break;
      }
      continue;
    }
    std::u16string text(4096, u'\0');
    const int n = c->GetWindowText(text.data(), 4096);
    // The reported length is limited to the buffer, whatever the control returned.
    text.resize((size_t)std::clamp(n, 0, 4095));
    const int64_t v = LeadingInteger(text.c_str());
    switch (b.kind) {
      case kBindInt:
        *static_cast<int32_t*>(b.member) = ClampToInt32(v);
        break;
      case kBindString:
        *static_cast<std::u16string*>(b.member) = text;
        break;
      case kBindUnsigned:
        // "-5" is refused with a message, while a number that is too large is cut to the maximum.
        if (v < 0) {
          ShowCheckFailure(DialogTextOf(u"dlgUpdateUINT"));
          return 0;
        }
        *static_cast<uint32_t*>(b.member) = (uint32_t)std::min<int64_t>(v, UINT32_MAX);
        break;
      case kBindIntRange: {
        // Cut to 32 bits before the range test, so a huge number still fails. With 0..255, "300"
        // is refused, "12abc" counts as 12 and an empty field as 0.
        const int32_t value = ClampToInt32(v);
        if (value < b.minimum || value > b.maximum) {
          // A translation's placeholders are checked against the values, never run as a format.
          ShowCheckFailure(platform::FormatText(DialogTextOf(u"dlgUpdateRange"), b.minimum, b.maximum, value));
          return 0;
        }
        *static_cast<int32_t*>(b.member) = value;
        break;
      }
    }
  }
  return 1;
}

void CDialogSprite::LayoutOkCancel() {
  CDialogControl* ok = GetControl(1);
  CDialogControl* cancel = GetControl(2);
  if (!ok || !cancel) return;
  // Leaves one pixel at each side and one between the buttons: at width 303 each is 150 wide, and
  // they start at 1 and 152.
  const int32_t c = (m_width - 3) / 2;
  ok->SetBounds(1, m_height - 29, c, 28);
  cancel->SetBounds(c + 2, m_height - 29, c, 28);
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread)

void CDialogSprite::UpdateFade(uint32_t tick) {
  // Subtracting unsigned and then reading the result as signed stays correct when the tick counter
  // wraps.
  const int64_t span = (int64_t)(int32_t)(m_animEnd.load() - m_animStart.load());
  // The fade runs from 0 to 255: 250 ms into the 500 it is at 127. An empty span counts as
  // finished.
  const int64_t b = span > 0 ? (int64_t)(int32_t)(tick - m_animStart.load()) * 255 / span : 255;
  // A negative step means the frame's tick is older than the start; the fade then ends at once.
  if (b >= 255 || b < 0) {
    if (m_result.load() != 0) {
      m_alpha = 0;  // a dialog that is closing stays invisible
    } else {
      m_animState = 0;
      m_alpha = 255;
      m_fullRedraw = 1;
    }
    return;
  }
  // State 2 runs the same ramp backwards.
  m_alpha = m_animState.load() == 2 ? 255 - (int32_t)b : (int32_t)b;
  m_fullRedraw = 1;
  m_redrawAgain = 1;  // the next frame takes the next step
}

int CDialogSprite::Draw(uint32_t tick) {
  // Comes before the test below, since a fade step is what requests the redraw.
  if (m_animState.load() != 0) UpdateFade(tick);
  if (!m_fullRedraw.load()) return 0;
  if (m_canvas.IsEmpty() || m_frameImage.IsEmpty()) return 0;
  // The frame is blended anew each time, so pixels of the previous picture must not remain beneath
  // it.
  std::memset(m_canvas.data, 0, m_canvas.byteSize);
  StretchNineSlice(m_canvas, m_frameImage);
  int32_t captionX = 10;
  if (!m_icon.IsEmpty()) {
    // Centred in a band of 25 pixels that starts at 5: an icon 16 high is drawn at y = 9, and the
    // caption moves right by the icon's width.
    BlendImage(m_canvas, m_icon, 7, (25 - m_icon.height) / 2 + 5, 1, nullptr, 256);
    captionX = m_icon.width + 10;
  }
  SkinRenderer& skin = GetSkinRenderer();
  if (!m_captionImage.IsEmpty()) BlendImageColored(m_canvas, m_captionImage, captionX, 9, skin.ThemeColor(0), nullptr);

  // The title band: dark pixels pulled toward the grey of theme colour 4.
  if (EnsureBlendTables()) {
    const uint32_t c4 = skin.ThemeColor(4);
    const int grey = (3 * ColorR(c4) + 6 * ColorG(c4) + ColorB(c4)) / 10;
    const int32_t rows = std::min(kTitleShadingRows, m_canvas.height);
    for (int32_t y = 0; y < rows; y++) {
      uint8_t* p = m_canvas.Row(y);
      for (int32_t x = 0; x < m_canvas.width; x++, p += 4) {
        if (p[3] == 0) continue;
        // Green stands for brightness, and the darker the pixel, the stronger the pull: opaque
        // black gets 119, while full green gets 0 and is skipped.
        const int m = ((((255 - p[1]) * p[3]) / 256) * kTitleShading) >> 8;
        if (m <= 0) continue;
        const uint8_t w = BlendMulTable[m][grey];
        p[0] = (uint8_t)(w + BlendInvTable[m][p[0]]);
        p[1] = (uint8_t)(w + BlendInvTable[m][p[1]]);
        p[2] = (uint8_t)(w + BlendInvTable[m][p[2]]);
      }
    }
  }
  // 499 by 400 pixels is small enough to be translucent, 500 by 400 is not. Alpha is only ever
  // lowered, so clear pixels stay clear.
  if (m_canvas.pixelCount < kOpaqueFromPixels || m_alwaysTranslucent) {
    for (uint32_t i = 0; i < m_canvas.pixelCount; i++) {
      uint8_t& a = m_canvas.data[i * 4 + 3];
      if (a > kTranslucentAlpha) a = kTranslucentAlpha;
    }
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Mouse

void CDialogSprite::OnLButtonDown(POINT pt, uint32_t flags) {
  if (flags & MOUSE_FLAG_CAPTURED) return;
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    c->OnLButtonDown(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  // Only a part of the title band without a child starts a drag; the capture keeps the moves
  // coming to this dialog.
  if (pt.y >= 0 && pt.y < kDialogTitleBand) {
    if (CWindowHost* window = WindowHostOf(this)) window->SetCapture(this);
    m_dragging = 1;
    // The grip point in dialog coordinates, which stays under the pointer while dragging.
    m_dragAnchor = pt;
  }
}

void CDialogSprite::OnMouseMove(POINT pt, uint32_t flags) {
  if (!m_dragging) {
    if (CMessageSprite* c = ChildFromPoint(pt)) {
      const RECT b = c->Bounds();
      c->OnMouseMove(POINT{pt.x - b.left, pt.y - b.top}, flags);
    } else if (m_renderWindow) {
      m_renderWindow->SetArrowCursor();
    }
    return;
  }
  CWindowHost* window = WindowHostOf(this);
  if (!window) return;
  // |pt| is relative to the dialog, which itself moves, so the position is worked out in the
  // window: gripped at (50, 10) with the pointer at (300, 200), the dialog goes to (250, 190).
  const POINT w = ClientToWindowPoint(pt);
  // Dragged out of the window, the dialog stays where it was last inside.
  if (w.x < 0 || w.y < 0 || w.x >= window->BackBufferWidth() || w.y >= window->BackBufferHeight()) return;
  // Marks the old place before the bounds change.
  InvalidateRect(RECT{}, 1);
  SetBounds(w.x - m_dragAnchor.x, w.y - m_dragAnchor.y, Width(), Height());
}

void CDialogSprite::OnLButtonUp(POINT pt, uint32_t flags) {
  if (m_dragging) {
    m_dragging = 0;
    if (CWindowHost* window = WindowHostOf(this)) window->ReleaseCapture(this);
    return;
  }
  if (flags & MOUSE_FLAG_CAPTURED) return;
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    c->OnLButtonUp(POINT{pt.x - b.left, pt.y - b.top}, flags);
  }
}

// Without the capture the release may never arrive, and the dialog would go on following the
// pointer.
void CDialogSprite::OnCaptureLost() { m_dragging = 0; }
