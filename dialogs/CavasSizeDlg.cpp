/*
 * Collects a new canvas size, an anchor cell and a fill colour, and applies them to the document
 * on OK. OnInitDialog builds the image list, the two bound number fields and the two panels;
 * clicks in the panels change m_nAnchor or m_fillColor and refresh the matching pictures. OnOK
 * turns the anchor into an offset, resizes the document and pushes a history step. The kArrow
 * constants are positions in m_arrows, so the order in which OnInitDialog appends pictures must
 * match them.
 */
#include "dialogs/CavasSizeDlg.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/DocGeometry.h"
#include "core/HistoryJournal.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "ui/controls/EditSprite.h"
#include "ui/dialogs/ColorPicker.h"
#include "ui/skin/SkinRenderer.h"

namespace {
// Four 16-bit channels with alpha in the top one: alpha is full and the three colours are 0.
constexpr uint64_t kOpaqueBlack = 0xFFFFull << 48;
constexpr int32_t kCell = 25;

// The nine cells in reading order with their anchor ids.
constexpr int32_t kCellOrder[9] = {1, 2, 3, 4, 0, 6, 5, 8, 7};

// A one-pixel outline of |side| x |side| without its corner pixels, opaque, on transparent.
void Outline(ImageBGRA8& img, int32_t side, uint8_t grey) {
  // Each i sets one pixel on each of the four edges. Running from 1 to side - 2 is what leaves the
  // corners out.
  for (int32_t i = 1; i < side - 1; i++) {
    for (POINT p : {POINT{i, 0}, POINT{i, side - 1}, POINT{0, i}, POINT{side - 1, i}}) {
      uint8_t* q = img.Pixel(p.x, p.y);
      q[0] = q[1] = q[2] = grey, q[3] = 255;
    }
  }
}
}  // namespace

// Each table row holds its length and then the neighbour cells with their arrows. Anchor 1, the
// top left cell, gives 2 entries: a right arrow in cell 2 and a down arrow in cell 4. An anchor
// outside 0..8 returns 0 and leaves out untouched, so callers may read only as many entries as are
// returned.
int AnchorArrows(int32_t anchor, AnchorArrow out[4]) {
  static const struct {
    int32_t n;
    AnchorArrow a[4];
  } kTable[9] = {
      {4, {{4, kArrowLeft}, {2, kArrowUp}, {6, kArrowRight}, {8, kArrowDown}}},
      {2, {{2, kArrowRight}, {4, kArrowDown}}},
      {3, {{1, kArrowLeft}, {3, kArrowRight}, {0, kArrowDown}}},
      {2, {{2, kArrowLeft}, {6, kArrowDown}}},
      {3, {{1, kArrowUp}, {0, kArrowRight}, {5, kArrowDown}}},
      {2, {{4, kArrowUp}, {8, kArrowRight}}},
      {3, {{3, kArrowUp}, {0, kArrowLeft}, {7, kArrowDown}}},
      {2, {{6, kArrowUp}, {8, kArrowLeft}}},
      {3, {{0, kArrowUp}, {5, kArrowLeft}, {7, kArrowRight}}},
  };
  if (anchor < 0 || anchor > 8) return 0;
  std::copy(kTable[anchor].a, kTable[anchor].a + kTable[anchor].n, out);
  return kTable[anchor].n;
}

// For a 600 x 400 picture in a 1000 x 700 canvas, cx is 200, cy 150, rx 400 and by 300, so anchor
// 6, the middle right cell, gives (400, 150). An odd difference rounds down: 5 spare columns put 2
// on the left and 3 on the right. Anchor 0 and unknown values centre the picture.
POINT AnchorOffset(int32_t anchor, int32_t W, int32_t H, int32_t w, int32_t h) {
  const int32_t cx = (W - w) / 2, cy = (H - h) / 2, rx = W - w, by = H - h;
  switch (anchor) {
    case 1: return POINT{0, 0};
    case 2: return POINT{cx, 0};
    case 3: return POINT{rx, 0};
    case 4: return POINT{0, cy};
    case 5: return POINT{0, by};
    case 6: return POINT{rx, cy};
    case 7: return POINT{rx, by};
    case 8: return POINT{cx, by};
    default: return POINT{cx, cy};
  }
}

CCavasSizeDlg::CCavasSizeDlg() = default;

CCavasSizeDlg::~CCavasSizeDlg() { m_arrows.Free(); }

void CCavasSizeDlg::SetDocument(CQWDoc* doc, HistoryJournal* journal) {
  m_pDocument = doc;
  m_pJournal = journal;
  if (doc) {
    // The document's size is both the starting value and the lower limit that OnInitDialog binds
    // to the fields.
    m_nNewWidth = m_nMinWidth = doc->width;
    m_nNewHeight = m_nMinHeight = doc->height;
  }
}

int CCavasSizeDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog() || !m_pDocument) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string arrows = skin.MakeSkinFilePath(u"Arrow.png");
  if (arrows.empty() || !m_arrows.LoadStrip(arrows.c_str(), 16) || m_arrows.Count() < 4) return 0;
  if (m_arrows.Count() > 4) {
    // Only the four arrows are ours; a wider strip keeps its first four cells.
    ImageList four;
    for (int i = 0; i < 4; i++) four.AppendCopy(m_arrows.Get(i));
    // The four pictures were copied aside first, because this empties the list they came from.
    m_arrows.Clear();
    for (int i = 0; i < 4; i++) m_arrows.AppendCopy(four.Get(i));
  }
  ImageBGRA8 marker;
  if (!marker.Create(16, 16)) return 0;
  std::memset(marker.data, 0, marker.byteSize);
  Outline(marker, 16, 200);
  // The list holds exactly four pictures here, so the marker lands at index 4, kArrowMarker.
  const int markerOk = m_arrows.AppendCopy(&marker);
  marker.Free();
  if (!markerOk) return 0;

  for (int32_t id : {kCavasWidthId, kCavasHeightId}) {
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(id));
    if (!edit) return 0;
    edit->m_maxLength = 7;
    // The filter admits digits only; the range comes from the limits given to BindControl below.
    edit->m_filter = kEditFilterListed;
    std::memset(edit->m_allowedChars, 0, sizeof edit->m_allowedChars);
    CopyStringCut(edit->m_allowedChars, 256, u"0123456789");
  }
  BindControl(kCavasWidthId, &m_nNewWidth, kCavasMaxSide, m_nMinWidth);
  BindControl(kCavasHeightId, &m_nNewHeight, kCavasMaxSide, m_nMinHeight);

  CDialogControl* separator = GetControl(kCavasSeparatorId);
  CDialogControl* label = GetControl(kCavasFillLabelId);
  if (!separator || !label) return 0;
  const RECT s = separator->Bounds();
  const int32_t areaLeft = s.right + 10, areaRight = m_width - 10;
  // Centres the 75-pixel grid between the separator and the right edge. With s.right 200 and
  // m_width 400 the area runs from 210 to 390, and px is 210 + (180 - 75) / 2 = 262.
  const int32_t px = areaLeft + (areaRight - areaLeft - 3 * kCell) / 2;
  const int32_t py = s.top + (s.bottom - s.top - 3 * kCell) / 2;
  if (!m_anchorPanel.Create(this, nullptr, kCavasAnchorPanelId, RECT{px, py, px + 3 * kCell, py + 3 * kCell}, 3))
    return 0;
  AddChild(&m_anchorPanel);
  for (int i = 0; i < 9; i++) {
    // Position and id differ: i = 4 is the centre at (25, 25) with id 0, and i = 8 is the bottom
    // right cell at (50, 50) with id 7.
    const int32_t x = (i % 3) * kCell, y = (i / 3) * kCell;
    if (!m_anchorPanel.AddItem(kCellOrder[i], RECT{x, y, x + kCell, y + kCell}, 2, nullptr, nullptr, nullptr, nullptr))
      return 0;
  }

  ImageBGRA8 swatch;
  // This picture becomes index 5, kArrowSwatch. Its pixels are painted later by UpdateFillSwatch,
  // which must find it in the list.
  const int swatchOk = swatch.Create(32, 32) && m_arrows.AppendCopy(&swatch);
  swatch.Free();
  if (!swatchOk) return 0;
  m_fillColor = kOpaqueBlack;
  const RECT l = label->Bounds();
  const int32_t cx = s.left / 2 - 20, cy = l.bottom + 10;
  if (!m_colorPanel.Create(this, nullptr, kCavasColorPanelId, RECT{cx, cy, cx + 40, cy + 40}, 3)) return 0;
  AddChild(&m_colorPanel);
  if (!m_colorPanel.AddItem(kCavasColorItemId, RECT{0, 0, 40, 40}, 1, nullptr, LookupString(u"colorpicker"), nullptr,
                            nullptr))
    return 0;

  UpdateAnchorArrows();
  UpdateFillSwatch();
  UpdateData(0);
  LayoutOkCancel();
  return 1;
}

void CCavasSizeDlg::UpdateAnchorArrows() {
  // Resetting all nine cells first removes the arrows of the previous anchor. The chosen cell
  // keeps the marker, since no table row puts an arrow in its own anchor cell.
  for (int32_t id = 0; id < 9; id++) {
    m_anchorPanel.SetItemImage(id, m_arrows.Get(kArrowMarker));
    m_anchorPanel.SetItemChecked(id, 0);
  }
  m_anchorPanel.SetItemChecked(m_nAnchor, 1);
  AnchorArrow a[4];
  const int n = AnchorArrows(m_nAnchor, a);
  for (int i = 0; i < n; i++) m_anchorPanel.SetItemImage(a[i].cell, m_arrows.Get(a[i].arrow));
  m_anchorPanel.m_fullRedraw = 1;
  m_anchorPanel.InvalidateRect(RECT{}, 1);
}

void CCavasSizeDlg::UpdateFillSwatch() {
  ImageBGRA8* swatch = m_arrows.Get(kArrowSwatch);
  if (!swatch) return;
  std::memset(swatch->data, 0, swatch->byteSize);
  Outline(*swatch, 32, 230);
  // The fill colour is kept at 16 bits per channel and converted only for display. The swatch
  // takes the three colour bytes and sets alpha to 255, so it shows as opaque whatever alpha the
  // fill has.
  uint16_t pixel16[4];
  std::memcpy(pixel16, &m_fillColor, 8);
  uint8_t pixel8[4];
  ConvertBGRA16PixelsToBGRA8(pixel16, pixel8, 1);
  // Pixels 1 to 30 of 32 leave the outline drawn above intact.
  for (int32_t y = 1; y <= 30; y++)
    for (int32_t x = 1; x <= 30; x++) {
      uint8_t* p = swatch->Pixel(x, y);
      p[0] = pixel8[0], p[1] = pixel8[1], p[2] = pixel8[2], p[3] = 255;
    }
  m_colorPanel.SetItemImage(kCavasColorItemId, swatch);
  m_colorPanel.m_fullRedraw = 1;
  m_colorPanel.InvalidateRect(RECT{}, 1);
}

int CCavasSizeDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_anchorPanel) {
    if (msg.wParam <= 8) {
      m_nAnchor = (int32_t)msg.wParam;
      UpdateAnchorArrows();
    }
  } else if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_colorPanel) {
    ColorBGRA16 c;
    std::memcpy(static_cast<void*>(&c), &m_fillColor, 8);
    const ColorBGRA16 picked = PickColor(c);
    // A cancelled picker answers with alpha 0: the fill stays.
    if (picked.a != 0) std::memcpy(&m_fillColor, &picked, 8);
    UpdateFillSwatch();
  }
  return CDialogSprite::OnNotify(msg);
}

void CCavasSizeDlg::OnOK() {
  if (!m_pDocument || !UpdateData(1)) return;
  CQWDoc* doc = m_pDocument;
  const int32_t W = m_nNewWidth, H = m_nNewHeight;
  // Must be worked out before the resize, while doc still has its old width and height.
  const POINT at = AnchorOffset(m_nAnchor, W, H, doc->width, doc->height);
  // A failed history step takes the document back to how it was.
  auto before = std::make_unique<CQWDoc>();
  const int haveCopy = before->CopyFrom(doc);
  int ok = ResizeDocumentCanvas(doc, W, H, at.x, at.y, m_fillColor, nullptr);
  // Without a journal the resize alone counts as success.
  if (ok && m_pJournal) {
    ok = m_pJournal->Push(kHistoryDocument, 0, LookupString(u"hisCavasSize"), 0, 0, nullptr, 0);
    if (!ok && haveCopy) {
      (void)doc->CopyFrom(before.get());
      doc->changed = 1;
    }
  }
  if (!ok) {
    AppShowMessage(LookupString(u"unexpect"), 0, 4);
    return;
  }
  if (UpdateData(1)) m_result = 1;
}

int RunCavasSizeDialog(CQWDoc* doc, HistoryJournal* journal) {
  if (!doc) return 0;
  CCavasSizeDlg dlg;
  RECT r{};
  if (!dlg.Create(kCavasSizeTemplate, &r)) return 0;
  // OnInitDialog fails without a document, so this has to come before DoModal.
  dlg.SetDocument(doc, journal);
  return dlg.DoModal();
}
