/*
 * Turns polygon and free-hand outlines drawn over the photo into one of the two trimap masks, and
 * stores both masks as a single grey picture beside the photo. The mouse handlers collect points
 * in mask pixels; FinishShape closes and fills them, and MergeShape combines the result with the
 * mask at m_nMaskIndex and pushes a history step. Once both masks hold data and auto-apply is on,
 * a finished shape also asks the page for a matting run. Shift and Control choose add or subtract,
 * and changes made during a shape wait until it ends. The free-hand tool reuses all of this with
 * its own button rules.
 */
#include "masks/InOutPolygon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algorithms/masks/PolygonMask.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "editor/EditView.h"
#include "masks/InOutMaskPage.h"
#include "masks/MaskHistory.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskPage.h"
#include "masks/MaskView.h"
#include "platform/KeyCodes.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"

namespace {
constexpr char16_t kMaskSection[] = u"Mask";
constexpr char16_t kAutoApplyValue[] = u"InOutTrimapAutoApply";
constexpr int32_t kModeButtonsX = 270;

bool BothTrimapMasks(const MaskImageSet* set) {
  return set && MaskHoldsData(set->Mask(kInsideMask)) && MaskHoldsData(set->Mask(kOutsideMask));
}
}  // namespace

// Puts the trimap next to the photo: "/a/cat.jpg" gives "/a/cat.trimap.png", and "/a.b/cat" gives
// "/a.b/cat.trimap.png". On failure *out is left unchanged.
int TrimapFileName(const char16_t* photoPath, std::u16string* out) {
  if (!photoPath || !photoPath[0] || !out) return 0;
  std::u16string path(FixedText(photoPath, 1024));
  const size_t slash = path.find_last_of(u'/');
  const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of(u'.');
  // A dot in a folder name or a leading dot of a hidden file is no extension.
  if (dot != std::u16string::npos && dot > nameStart) path.resize(dot);
  // A path that ends in a slash has no file name to build on.
  if (path.size() <= nameStart) return 0;
  path += u".trimap.png";
  if (path.size() >= kTrimapPathUnits) return 0;
  *out = std::move(path);
  return 1;
}

// Folds the two masks into one opaque grey picture. Both must be filled and of equal size;
// otherwise 0 is returned and *out keeps its old content.
int BuildTrimapPicture(const ImageMask8& inside, const ImageMask8& outside, ImageBGRA8* out) {
  if (!out || inside.IsEmpty() || outside.IsEmpty() || inside.width != outside.width || inside.height != outside.height)
    return 0;
  ImageBGRA8 picture;
  if (!picture.Create(inside.width, inside.height)) return 0;
  for (int32_t y = 0; y < inside.height; ++y) {
    const uint8_t* in = inside.Row(y);
    const uint8_t* ob = outside.Row(y);
    uint8_t* p = picture.Row(y);
    for (int32_t x = 0; x < inside.width; ++x, p += 4) {
      // The outside mask is tested first, so a pixel beyond it becomes background even where the
      // inside mask is set. A pixel within the outside mask but not the inside one is the unknown
      // band.
      const uint8_t v = !TrimapIsSet(ob[x])  ? kTrimapFileBackground
                        : TrimapIsSet(in[x]) ? kTrimapFileForeground
                                             : kTrimapFileUnknown;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  out->Free();
  *out = picture;
  return 1;
}

// Both masks must already have the picture's size, since nothing is checked here; LoadTrimap sees
// to that. Only the exact extremes count as sure: red 255 sets both masks, red 0 clears both, and
// anything between, such as 128 or 254, sets the outside mask alone and so reads as unknown.
void DecodeTrimapPicture(const ImageBGRA8& picture, ImageMask8* inside, ImageMask8* outside) {
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* p = picture.Row(y);
    uint8_t* in = inside->Row(y);
    uint8_t* ob = outside->Row(y);
    for (int32_t x = 0; x < picture.width; ++x, p += 4) {
      const uint8_t red = p[2];
      in[x] = red == 255 ? 255 : 0;
      ob[x] = red == 0 ? 0 : 255;
    }
  }
}

void UpdateAutoApplyItem(CPanelSprite& bar, const ImageList& checkIcons, int32_t on, const MaskImageSet* set) {
  if (const ImageBGRA8* cell = checkIcons[on ? 1 : 0]) bar.SetItemImage(kMaskAutoApplyId, cell);
  bar.EnableItem(kMaskAutoApplyId, BothTrimapMasks(set) ? 1 : 0);
}

int CreateAutoApplyBar(CToolOptionBar& bar, ImageList& checkIcons, int32_t toolId, int32_t on) {
  checkIcons.Free();
  const std::u16string file = std::u16string(FixedText(AppResources.basicFolder, 512)) + u"checkbox.png";
  // Cell 0 is the unchecked box and cell 1 the checked one, so a strip with fewer than two cells
  // is refused.
  if (!checkIcons.LoadStrip(file.c_str(), kCheckboxCell) || checkIcons.Count() < 2) return 0;
  bar.Destroy(0);
  if (!bar.Create(nullptr, CurrentWindowHost(), kMaskOptionBarIdBase + toolId, RECT{0, 0, 600, kMaskBarHeight}, 5))
    return 0;
  return bar.AddItem(kMaskAutoApplyId, RECT{0, 2, 260, 38}, 1, TextOrEmpty(u"autoapply"), TextOrEmpty(u"autoapplytip"),
                     checkIcons[on ? 1 : 0], nullptr);
}

// ---------------------------------------------------------------------------------------

CMaskInOutPolygon::CMaskInOutPolygon() { m_bFadeTint = 1; }

CMaskInOutPolygon::~CMaskInOutPolygon() = default;

// Null without a view or when the view's page is of another type, so callers test the result
// before using it.
CInOutMaskPage* CMaskInOutPolygon::Page() const {
  return m_pView ? dynamic_cast<CInOutMaskPage*>(m_pView->m_pPage) : nullptr;
}

// When m_keyDown is set it answers instead of the window host. With neither available, the key
// counts as up.
int CMaskInOutPolygon::KeyDown(uint32_t vk) const {
  if (m_keyDown) return m_keyDown(vk);
  CWindowHost* host = m_pView ? WindowHostOf(m_pView) : CurrentWindowHost();
  return host && host->IsKeyPressed(vk) ? 1 : 0;
}

ImageMask8* CMaskInOutPolygon::GetTargetMask() { return m_pImageSet ? m_pImageSet->Mask(m_nMaskIndex) : nullptr; }

int CMaskInOutPolygon::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  CMaskSelectTool::Create(id, icon, caption);
  // Stays null until the bar and its mode buttons are complete, so a failed Create leaves no
  // half-built bar behind this pointer.
  m_pOptionBar = nullptr;
  if (!CreateAutoApplyBar(m_optionBar, m_checkIcons, id, m_bAutoApply)) return 0;
  if (!AddModeButtons(&m_optionBar, 0, kModeButtonsX)) return 0;
  m_pOptionBar = &m_optionBar;
  return 1;
}

// Starts with no shape and in replace mode. Auto-apply is read from the registry, on by default,
// and Deactivate writes it back, so the choice lasts from one activation to the next.
int CMaskInOutPolygon::Activate() {
  m_bDrawing = 0;
  m_bAutoApply = ReadRegDword(kMaskSection, kAutoApplyValue, 1) ? 1 : 0;
  m_bNearStart = 0;
  m_nCombineMode = 0;
  m_bReadKeysLater = 0;
  m_points.clear();
  UpdateAutoApplyButton();
  return 1;
}

void CMaskInOutPolygon::Deactivate() {
  (void)CancelShape();
  WriteRegDword(kMaskSection, kAutoApplyValue, m_bAutoApply ? 1u : 0u);
}

void CMaskInOutPolygon::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && (int32_t)msg.wParam == kMaskAutoApplyId) {
    m_bAutoApply = m_bAutoApply ? 0 : 1;
    UpdateAutoApplyButton();
  }
  // The base class gets every message, including the click handled above.
  CMaskSelectTool::OnNotify(msg);
}

void CMaskInOutPolygon::UpdateAutoApplyButton() {
  UpdateAutoApplyItem(m_optionBar, m_checkIcons, m_bAutoApply, m_pImageSet);
  UpdateModeButtons();
}

void CMaskInOutPolygon::BeginShape() {
  {
    // The lock object stays empty without a view; with one, the view's lock covers the change to
    // the points.
    std::unique_lock<std::recursive_mutex> g;
    if (m_pView) g = std::unique_lock<std::recursive_mutex>(m_pView->m_lock);
    m_points.clear();
  }
  m_bNearStart = 0;
  if (m_bFreehand && m_pView) m_pView->m_bShapeInProgress = 1;
  CMaskSelectTool::BeginShape();
}

// Drops the unfinished shape without touching the mask. Returns 1 only when a shape was being
// drawn, so calling it at any time is harmless.
int CMaskInOutPolygon::CancelShape() {
  if (!m_bDrawing) return 0;
  m_bDrawing = 0;
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_pView) g = std::unique_lock<std::recursive_mutex>(m_pView->m_lock);
    m_points.clear();
  }
  m_bHasMouse = 0;
  if (m_pView) {
    if (CWindowHost* host = WindowHostOf(m_pView)) host->ReleaseCapture(m_pView);
    m_pView->m_bShapeInProgress = 0;
    m_pView->m_overlay.m_fullRedraw = 1;
  }
  return 1;
}

void CMaskInOutPolygon::FinishShape() {
  CMaskSelectTool::FinishShape();
  // No shape is left whose start the pointer could be near.
  m_bNearStart = 0;
  // The points are copied out and cleared under the lock, so filling and merging work on a private
  // copy after it is released.
  std::vector<PolygonPoint> outline;
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_pView) g = std::unique_lock<std::recursive_mutex>(m_pView->m_lock);
    if (m_points.size() >= 2) {
      const POINT f = m_points.front(), l = m_points.back();
      // Closes the outline unless it already ends where it began: (0,0), (10,0), (10,10) gets a
      // fourth point (0,0). A single point leaves the outline empty, and no mask is changed.
      if (f.x != l.x || f.y != l.y) m_points.push_back(f);
      for (const POINT& p : m_points) outline.push_back(PolygonPoint{p.x, p.y});
    }
    m_points.clear();
  }
  if (!outline.empty() && m_pImageSet && !m_pImageSet->m_working.IsEmpty()) {
    const ImageBGRA16& w = m_pImageSet->m_working;
    if (m_shapeMask.Create(w.width, w.height)) {
      std::memset(m_shapeMask.data, 0, m_shapeMask.byteSize);
      // FillPolygonMask reports success with 0, unlike the functions here that return 1.
      if (FillPolygonMask(outline.data(), (int32_t)outline.size(), &m_shapeMask) == 0) MergeShape(m_shapeMask);
    }
    // The shape lives in the target mask now; its buffer is not kept between shapes.
    m_shapeMask.Free();
  }
  if (m_pView) {
    m_pView->m_bShapeInProgress = 0;
    m_pView->m_overlay.m_fullRedraw = 1;
  }
  // Comes after the merge because this shape may be the one that gives the second mask its data,
  // which enables the auto-apply item.
  UpdateAutoApplyButton();
  if (BothTrimapMasks(m_pImageSet) && m_bAutoApply)
    if (CInOutMaskPage* page = Page()) page->RequestAutoMatting();
  // Read only now, so a key pressed during the drawing affects the next shape and not the one just
  // merged.
  if (m_bReadKeysLater) {
    m_bReadKeysLater = 0;
    ReadModifiers();
  }
}

// Mode 1 adds the shape, -1 removes it and 0 replaces the mask. A target without data takes the
// shape as it is in every mode. If the mask operation fails, no redraw is requested and no history
// step is pushed.
void CMaskInOutPolygon::MergeShape(const ImageMask8& shape) {
  ImageMask8* target = m_pImageSet ? m_pImageSet->Mask(m_nMaskIndex) : nullptr;
  if (!target) return;
  int ok;
  if (MaskHoldsData(target) && m_nCombineMode == 1) ok = target->Union(&shape);
  else if (MaskHoldsData(target) && m_nCombineMode == -1) ok = target->Subtract(&shape);
  else ok = target->CopyFrom(&shape);
  if (!ok) return;
  m_pImageSet->m_bRedraw = 1;
  if (CInOutMaskPage* page = Page()) page->UpdatePanel();
  if (m_pView && m_pView->m_pHistory) (void)m_pView->m_pHistory->Push(kMaskStepMask, m_nMaskIndex, nullptr);
}

void CMaskInOutPolygon::ReadModifiers() {
  // Shift wins when both keys are held.
  m_nCombineMode = KeyDown(platform::VK_SHIFT) ? 1 : KeyDown(platform::VK_CONTROL) ? -1 : 0;
  UpdateCursor();
  UpdateModeButtons();
}

void CMaskInOutPolygon::UpdateCursor() {
  int32_t kind;
  if (m_bNearStart) kind = 3;
  else {
    const int32_t byMode = m_nCombineMode == 1 ? 1 : m_nCombineMode == -1 ? 2 : 0;
    // Free-hand kinds lie 13 above the polygon ones: free-hand with add gives 13 + 1 = 14, polygon
    // with subtract gives 0 + 2 = 2. Being near the start point overrides both with 3.
    kind = (m_bFreehand ? 13 : 0) + byMode;
  }
  m_nCursor = kind;
  SetToolCursor(kind);
}

// The left button places polygon corners, and its first click both starts the shape and adds the
// first corner. The right button takes back the last point of a shape in progress, or starts a
// free-hand shape when there is none.
int CMaskInOutPolygon::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!m_pView) return 1;
  const POINT p = MaskToolPixel(m_pView, point);
  if (isLeft) {
    if (!m_bDrawing) {
      m_bFreehand = 0;
      BeginShape();
    }
    if (m_bDrawing) {
      // OnMouseMove sets this flag, so the closing click ends the shape without adding another
      // corner.
      if (m_bNearStart) {
        FinishShape();
      } else {
        std::lock_guard<std::recursive_mutex> g(m_pView->m_lock);
        m_points.push_back(p);
      }
    }
  } else if (m_bDrawing && !m_points.empty()) {
    bool empty;
    {
      std::lock_guard<std::recursive_mutex> g(m_pView->m_lock);
      m_points.pop_back();
      empty = m_points.empty();
    }
    // Taking back the only point left abandons the shape.
    if (empty) (void)CancelShape();
  } else {
    m_bFreehand = 1;
    BeginShape();
    UpdateCursor();
  }
  m_pView->m_overlay.m_fullRedraw = 1;
  return 1;
}

// Releasing the right button completes a free-hand shape; a polygon stays open across releases.
int CMaskInOutPolygon::OnButtonUp(int isLeft, POINT, uint32_t) {
  if (!isLeft && m_bFreehand && m_bDrawing) {
    FinishShape();
    if (m_pView) m_pView->m_overlay.m_fullRedraw = 1;
    m_bFreehand = 0;
    // FinishShape may have set a free-hand cursor while reading the modifiers, so the cursor is
    // chosen again once the flag is cleared.
    UpdateCursor();
  }
  m_bFreehand = 0;
  return 1;
}

int CMaskInOutPolygon::OnDoubleClick(int, POINT, uint32_t) {
  if (m_bDrawing && !m_points.empty()) FinishShape();
  return 1;
}

int CMaskInOutPolygon::OnMouseMove(int, POINT, POINT point) {
  if (!m_pView) return 1;
  const POINT p = MaskToolPixel(m_pView, point);
  m_ptCurrent = p;
  // Cleared on every move, so the flag describes only the latest pointer position.
  m_bNearStart = 0;
  if (!m_bDrawing) {
    UpdateCursor();
    return 1;
  }
  TrackShapePoint(*m_pView, m_points, m_bFreehand, p, point, m_bNearStart);
  UpdateCursor();
  m_pView->m_overlay.m_fullRedraw = 1;
  return 1;
}

int CMaskInOutPolygon::OnModifierKey(uint32_t, uint32_t, uint32_t) {
  // Keys pressed while a shape is drawn take effect when it ends.
  if (m_bDrawing) m_bReadKeysLater = 1;
  else ReadModifiers();
  return 1;
}

// Returns 1 for Escape alone, even when no shape was open. Control+O and Control+S load and save
// the trimap, but still return 0 whatever the outcome.
int CMaskInOutPolygon::OnKey(uint32_t code, int isVirtualKey, uint32_t) {
  if (!isVirtualKey) return 0;
  if (code == platform::VK_ESCAPE) {
    (void)CancelShape();
    return 1;
  }
  if (!KeyDown(platform::VK_CONTROL)) return 0;
  if (code == 'O') (void)LoadTrimap();
  else if (code == 'S') (void)SaveTrimap();
  return 0;
}

int CMaskInOutPolygon::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  // Zeroing the canvas makes it fully transparent and wipes the previous outline, also when no
  // shape is being drawn.
  if (!canvas.IsEmpty()) std::memset(canvas.data, 0, canvas.byteSize);
  if (m_bDrawing && m_pView) DrawShapeOutline(canvas, *m_pView, m_points, m_ptCurrent);
  return 1;
}

// Needs data in both masks, because the picture encodes them together.
int CMaskInOutPolygon::SaveTrimap() {
  if (!m_pImageSet || !BothTrimapMasks(m_pImageSet)) return 0;
  std::u16string name;
  if (!TrimapFileName(m_pImageSet->m_szPath, &name)) return 0;
  ImageBGRA8 picture;
  if (!BuildTrimapPicture(*m_pImageSet->Mask(kInsideMask), *m_pImageSet->Mask(kOutsideMask), &picture)) return 0;
  const int ok = picture.SaveFile(name.c_str(), 0);
  picture.Free();
  return ok;
}

// Replaces both masks from the picture beside the photo. It is read and its size checked before
// either mask is touched, so a missing or mismatched file changes nothing.
int CMaskInOutPolygon::LoadTrimap() {
  if (!m_pImageSet || m_pImageSet->MaskCount() < 2) return 0;
  std::u16string name;
  if (!TrimapFileName(m_pImageSet->m_szPath, &name)) return 0;
  ImageBGRA8 picture;
  if (!picture.LoadFile(name.c_str())) return 0;
  const ImageBGRA16& w = m_pImageSet->m_working;
  // A trimap of another photo size would not line up with the masks.
  if (picture.width != w.width || picture.height != w.height) {
    picture.Free();
    return 0;
  }
  ImageMask8* inside = m_pImageSet->Mask(kInsideMask);
  ImageMask8* outside = m_pImageSet->Mask(kOutsideMask);
  for (ImageMask8* m : {inside, outside}) {
    // A mask of the right size is reused without clearing, as decoding writes every pixel.
    if (MaskHoldsData(m) && m->width == picture.width && m->height == picture.height) continue;
    if (!m->Create(picture.width, picture.height)) {
      picture.Free();
      return 0;
    }
  }
  DecodeTrimapPicture(picture, inside, outside);
  picture.Free();
  m_pImageSet->m_bRedraw = 1;
  if (CInOutMaskPage* page = Page()) page->UpdatePanel();
  UpdateAutoApplyButton();
  return 1;
}

// ---------------------------------------------------------------------------------------

int CMaskFreeSelTool::OnButtonDown(int, POINT point, uint32_t flags) {
  // Passing 0 for isLeft sends both buttons down the right-button path, so either one starts a
  // free-hand shape.
  return CMaskInOutPolygon::OnButtonDown(0, point, flags);
}

int CMaskFreeSelTool::OnButtonUp(int, POINT, uint32_t) {
  if (m_bFreehand && m_bDrawing) {
    FinishShape();
    if (m_pView) m_pView->m_overlay.m_fullRedraw = 1;
  }
  // Unlike the polygon tool, this one stays in free-hand mode between shapes, which keeps the
  // free-hand cursor.
  m_bFreehand = 1;
  UpdateCursor();
  return 1;
}
