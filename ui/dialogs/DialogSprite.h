// The skinned modal dialog. Its layout comes from a dialog template (ui/dialogs/DialogTemplate.h):
// the dialog builds one sprite control per template control, draws its own frame, icon,
// caption and close button, and runs modally in a nested loop of the window until a handler
// sets its result.
//
// Use: construct (usually on the caller's stack), Create(template id, &rect) with an empty
// rectangle to centre it, DoModal(), read the members, destroy. Subclasses fill and bind
// their controls in OnInitDialog, react to their controls in OnNotify and end the dialog by
// writing a non-zero result (OnOK / OnCancel / OnCommand do it for ids 1 and 2).
//
// Keys: the dialog takes the focus itself (it is focusable but shows no focus frame), so
// Enter and Escape reach OnKeyDown whether they come to the dialog as the focused sprite or
// through the Escape accelerator DoModal registers; a focused button clicks on Enter and the
// edit field hands Enter on to its parent.
//
// Window thread only, except Draw and UpdateFade (render thread, under the sprite's lock).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/Button.h"
#include "ui/dialogs/DialogControl.h"
#include "ui/dialogs/DialogSpriteGlobals.h"
#include "ui/dialogs/DialogTemplate.h"
#include "ui/sprite/PopupSprite.h"

// --- what the shell provides --------------------------------------------------------------

// The localised text of a string-table key, or null when |key| is no key (through the shell's
// hooks; without them every text is used as it stands).
const char16_t* DialogLookupString(const char16_t* key);
// The key's text, or the key itself when it is none (placeholders and messages).
const char16_t* DialogTextOf(const char16_t* key);
// The folder of the template files (<id>.txt), ending in '/' (from the shell's hooks).
std::u16string DialogTemplateFolder();

// --- template records ---------------------------------------------------------------------

// Kinds of template controls, by class name.
constexpr int8_t kTemplateUnknown = -1;
constexpr int8_t kTemplateStatic = 0;    // "Static"
constexpr int8_t kTemplateButton = 1;    // "Button"
constexpr int8_t kTemplateEdit = 2;      // "Edit"
constexpr int8_t kTemplateListBox = 3;   // "ListBox"
constexpr int8_t kTemplateTrackbar = 5;  // any class whose name contains "trackbar"
// The kind of a template class name.
int8_t TemplateKindOfClass(std::u16string_view className);

// Template controls are moved this far down, below the dialog's title band; the dialog is
// that much (less 5) taller than the template's client area.
constexpr int32_t kDialogTitleOffset = 30;
constexpr int32_t kDialogExtraHeight = 25;
// A press this high in the dialog drags it.
constexpr int32_t kDialogTitleBand = 40;

struct TemplateControl {
  int8_t kind = kTemplateUnknown;
  int8_t codeLetter = 0;  // 'C' check box, 'R' radio button; 0 none
  RECT rect;              // dialog coordinates
  char16_t text[256];     // without the code prefix
  const DialogTemplateItem* item = nullptr;  // the template's own record, only during Create
  int32_t controlId = 0;
  CDialogControl* control = nullptr;
};

// Member bindings of UpdateData.
constexpr int32_t kBindInt = 1;
constexpr int32_t kBindString = 2;
constexpr int32_t kBindUnsigned = 3;
constexpr int32_t kBindIntRange = 4;

struct DialogBinding {
  size_t templateControl;  // index into the dialog's template controls
  void* member;            // int32_t*, std::u16string*, uint32_t*, int32_t* by kind
  int32_t kind;
  int32_t maximum;
  int32_t minimum;
};

// Dialog units to pixels with the base units of the template font at a resolution: at 96 dpi
// a dialog unit is 6/4 pixels across and 13/8 pixels down.
class DialogFontScaler {
 public:
  ~DialogFontScaler() { Detach(); }
  // Lays |tmpl| out at |dpi| (a scaler that is attached is detached first). The template must
  // outlive the attachment.
  void Attach(const DialogTemplate* tmpl, int dpi);
  void Detach();
  int IsAttached() const { return m_template != nullptr; }
  int32_t BaseX() const { return m_baseX; }
  int32_t BaseY() const { return m_baseY; }
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  // Item |i| in the client area, in pixels; empty when not attached or out of range.
  RECT ItemRect(size_t i) const;

 private:
  const DialogTemplate* m_template = nullptr;
  int32_t m_baseX = 0, m_baseY = 0;
};

// Makes the control of a template record for a class the toolkit has no built-in control
// for (the slider); |index| is the record's position. The control must be created (alive)
// under |dialog|; null when it cannot be. Installed by the control's own code.
class CDialogSprite;
class CWindowHost;
using DialogControlFactory = CDialogControl* (*)(CDialogSprite* dialog, const TemplateControl& record, size_t index);
DialogControlFactory SetDialogControlFactory(int8_t kind, DialogControlFactory factory);

class CDialogSprite : public CPopupSprite {
 public:
  CDialogSprite();
  ~CDialogSprite() override;

  // Builds the dialog from template |templateId|. An empty |rect| (right == left) asks for
  // centring in the visible part of the window and receives the rectangle. 1 or 0; after a
  // failure the object may only be destroyed.
  int Create(int32_t templateId, RECT* rect);
  // Shows the dialog and runs its loop until the result is set; returns it (1 OK, 2 Cancel,
  // Escape or the close button, others from subclasses), 0 when OnInitDialog refused.
  int DoModal();
  // The control of the first template control with |id|; null when none.
  CDialogControl* GetControl(int32_t id);
  // Member bindings of UpdateData for the first template control with |id|; nothing when
  // there is none. The members must outlive the dialog's loop.
  void BindControl(int32_t id, int32_t* member);                                   // int
  void BindControl(int32_t id, std::u16string* member);                            // text
  void BindControl(int32_t id, uint32_t* member);                                  // unsigned
  void BindControl(int32_t id, int32_t* member, int32_t maximum, int32_t minimum);  // int in range
  // Controls 1 and 2 side by side along the bottom edge.
  void LayoutOkCancel();
  // One fade step at |tick| (render thread).
  void UpdateFade(uint32_t tick);
  // Appends the record of one template control laid out at |clientRect| (template client
  // coordinates, pixels).
  void RecordTemplateControl(const DialogTemplateItem& item, const RECT& clientRect);
  // One control per record. 1, or 0 when any cannot be made.
  int CreateTemplateControls();

  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnNotify(const SpriteMessage& msg) override;
  int CanFocus() override { return 1; }
  int ShowsFocusFrame() override { return 0; }
  void OnShowModal() override;
  int DimsBackground() override { return m_dimBackground; }

  // FALSE fills the controls from the members, TRUE reads and checks them. 1 or 0.
  virtual int UpdateData(int save);
  virtual void OnCommand(int32_t id);
  // Subclasses fill their controls; 0 makes DoModal return 0 without showing anything.
  virtual int OnInitDialog();
  virtual void OnCancel();
  virtual void OnOK();
  virtual void SetInitialFocus();

  const std::vector<TemplateControl>& TemplateControls() const { return m_templateControls; }
  const std::vector<DialogBinding>& Bindings() const { return m_bindings; }
  const char16_t* Caption() const { return m_caption; }
  int32_t DialogWidth() const { return m_width; }
  int32_t DialogHeight() const { return m_height; }
  int Dragging() const { return m_dragging; }

  // --- fields ---
  int32_t m_dimBackground = 0;
  int32_t m_fadeOutOnClose = 1;
  std::vector<TemplateControl> m_templateControls;
  char16_t m_caption[256];
  ImageBGRA8 m_captionImage;  // coverage; under the sprite's lock
  ImageBGRA8 m_frameImage;
  CSButton m_closeButton;
  std::atomic<int32_t> m_result{0};
  int32_t m_alwaysTranslucent = 0;
  std::vector<DialogBinding> m_bindings;
  int32_t m_width = 0, m_height = 0;
  int32_t m_dragging = 0;
  POINT m_dragAnchor;
  // "defwndicon.png" unless a subclass loads its own before Create.
  ImageBGRA8 m_icon;

 protected:
  // Renders the caption again (after a subclass changed it). 1 or 0.
  int RenderCaption();

 private:
  void AddBinding(int32_t id, void* member, int32_t kind, int32_t maximum, int32_t minimum);
  CDialogControl* MakeControl(size_t index);
  // Shows the dialog and runs the loop until the result is set.
  void RunShown(CWindowHost* window);
  int m_raisedZ = 0;
};

// Builds dialog |T| from |templateId|, centred, and runs it; 0 when it cannot be built.
template <class T>
int RunModalDialog(int32_t templateId) {
  T dlg;
  RECT r{};
  if (!dlg.Create(templateId, &r)) return 0;
  return dlg.DoModal();
}
