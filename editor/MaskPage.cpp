/*
 * Keeps named copies of the document's selection and shows them as a list beside a narrow tool
 * bar. Storing crops the selection to its nonzero box, notes the position and document size, and
 * puts the record into m_doc->namedMasks; restoring paints a record back into a document-sized
 * mask. List rows point at the thumbnails inside the records, so the rows are removed before a
 * record is changed or erased and RefreshMasks builds them again afterwards. Changes to the vector
 * itself are made under the document's lock.
 */
#include "editor/MaskPage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "core/QWDoc.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Message box kinds.
constexpr int kIconWarning = 1;
constexpr int kIconError = 3;
constexpr int kButtonsOk = 4;
constexpr int kButtonsYesNo = 5;
constexpr int kAnswerYes = 6;

// Weights red, green and blue 3 : 6 : 1, so pure red 255 gives 765 / 10 = 76.
int GreyOfColor(uint32_t c) { return (3 * ColorR(c) + 6 * ColorG(c) + ColorB(c)) / 10; }

// A name as a record keeps it (cut with ".." past 31 units).
std::u16string StoredName(const char16_t* name) {
  // Names are compared in this cut form as well, so two long names that are cut to the same text
  // count as one entry.
  char16_t cut[kMaskNameUnits];
  CopyStringCut(cut, kMaskNameUnits, name ? name : u"");
  return std::u16string(FixedText(cut, kMaskNameUnits));
}

// The decimal number a name begins with (after blanks and a sign); 0 when none.
int64_t LeadingNumber(std::u16string_view name) {
  size_t i = 0;
  while (i < name.size() && (name[i] == u' ' || name[i] == u'\t')) i++;
  int sign = 1;
  if (i < name.size() && (name[i] == u'+' || name[i] == u'-')) sign = name[i++] == u'-' ? -1 : 1;
  int64_t n = 0;
  // The value is held at 1000000000 on each digit, so a long run of digits cannot overflow. "
  // -12abc" gives -12.
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; i++) n = std::min<int64_t>(n * 10 + (name[i] - u'0'), 1000000000);
  return sign * n;
}

}  // namespace

void MaskThumbnailSize(int32_t w, int32_t h, int32_t* tw, int32_t* th) {
  // The longer side becomes 40 and the other is scaled down but kept at 1 or more: 800 x 600 gives
  // 40 x 30, and 4000 x 10 gives 40 x 1 where plain division would give 0.
  if (h < w) {
    *tw = kMaskThumbSide;
    *th = std::max<int32_t>(1, (int32_t)((int64_t)h * kMaskThumbSide / w));
  } else {
    *tw = std::max<int32_t>(1, (int32_t)((int64_t)w * kMaskThumbSide / std::max(1, h)));
    *th = kMaskThumbSide;
  }
}

// ---------------------------------------------------------------------------------------
// The list

CSMaskList::CSMaskList() {
  m_rowHeight = kMaskRowHeight;
  // Rows draw their own highlight.
  m_selectionBand = 0;
}

int CSMaskList::DrawItem(int32_t index) {
  if (index < 0 || index >= (int32_t)m_rows.size()) return 1;
  const int32_t rowTop = index * kMaskRowHeight - m_scrollOffset.load();
  // A row below the canvas answers 1, like an index past the end, while one scrolled off above
  // answers 0, since rows after it may still be visible.
  if (rowTop >= m_canvas.height) return 1;
  if (rowTop + kMaskRowHeight <= 0) return 0;
  TreeRow& row = m_rows[(size_t)index];
  CTreeNode* node = row.node;
  const ImageBGRA8* thumb = node ? node->m_icon : nullptr;
  if (!thumb || thumb->IsEmpty()) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  if (index == m_selectedRow.load()) DrawRowHighlight(index * kMaskRowHeight, 64, kMaskRowHeight);
  DrawFrameRect(m_canvas, RECT{4, rowTop + 4, 46, rowTop + 46}, skin.ThemeColor(1), 255);
  // Centres the thumbnail in the 40-pixel square inside the frame: one of 40 x 30 is drawn 5
  // pixels further down.
  BlendImage(m_canvas, *thumb, 5 + (kMaskThumbSide - thumb->width) / 2, rowTop + 5 + (kMaskThumbSide - thumb->height) / 2,
             1, nullptr, 256);
  row.rowStart = 0;
  row.expanderEnd = 0;
  row.textLeft = 50;
  row.textTop = std::max(0, rowTop + 5);
  // The text picture is rendered on the first draw and kept in the node, so later draws only blend
  // it.
  if (node->m_textImage.IsEmpty() && !RenderNodeText(node)) return 0;
  BlendImageColored(m_canvas, node->m_textImage, 50, rowTop + 5, skin.ThemeColor(0), nullptr);
  row.textFits = 50 + node->m_textImage.width < m_canvas.width ? 1 : 0;
  DrawItemOverlay(index, rowTop);
  return 0;
}

// ---------------------------------------------------------------------------------------
// The page

CSMaskPage::CSMaskPage() : CSTabPage(u""), m_askString(&InputString) {}

CSMaskPage::~CSMaskPage() {
  platform::CriticalLock g(m_lock);
  m_icons.Free();
}

int CSMaskPage::OnCreate() {
  // A width of at least 31 keeps the list's rectangle, which starts at 30, from being empty.
  const int32_t w = std::max(31, Width()), h = std::max(1, Height());
  if (!m_list.Create(this, nullptr, kMaskListId, RECT{30, 0, w, h}, 2)) return 0;
  AddChild(&m_list);
  const std::u16string path = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"layertool.png";
  {
    platform::CriticalLock g(m_lock);
    // The tool bar indexes cells up to 7, so a strip with fewer than 8 is refused here, before
    // CreateToolBar uses the icons.
    if (!m_icons.LoadStrip(path.c_str(), kStoredSelectionToolCell) || m_icons.Count() < 8) return 0;
  }
  if (!CreateToolBar()) return 0;
  UpdateMaskButtons();
  return 1;
}

int CSMaskPage::CreateToolBar() {
  if (!m_toolBar.Create(this, nullptr, kMaskToolBarId, RECT{0, 0, 30, std::max(1, Height())}, 2)) return 0;
  m_toolBar.m_baseGrey = GreyOfColor(GetSkinRenderer().ThemeColor(3));
  const struct {
    int32_t id;
    RECT rect;
    int cell;
    const char16_t* tip;
  } kItems[] = {{kMaskButtonRestore, {0, 0, 30, 30}, 6, u"mask2sel"},
                {kMaskButtonStore, {0, 30, 30, 60}, 7, u"sel2mask"},
                {kMaskButtonDelete, {0, 60, 30, 90}, 1, u"del sel"},
                {kMaskButtonMore, {0, 128, 30, 168}, 5, u"more..."}};
  for (const auto& it : kItems)
    if (!m_toolBar.AddItem(it.id, it.rect, 1, nullptr, TextOrKey(it.tip), m_icons[it.cell], nullptr)) return 0;
  AddChild(&m_toolBar);
  return 1;
}

void CSMaskPage::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CSTabPage::SetBounds(x, y, w, h);
  m_fullRedraw = 1;
  // The bar keeps its 30-pixel column and the list takes the rest, each at least 1 pixel in size
  // however small the page gets.
  m_toolBar.SetBounds(0, 0, 30, std::max(1, h));
  m_list.SetBounds(30, 0, std::max(1, w - 30), std::max(1, h));
}

int CSMaskPage::Draw(uint32_t) {
  // The ground is painted only on a full redraw; the answer is 1 when pixels were written and 0
  // when the canvas was left as it was.
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  const uint32_t ground = GetSkinRenderer().ThemeColor(3) | 0xFF000000u;
  uint32_t* px = reinterpret_cast<uint32_t*>(m_canvas.data);
  std::fill(px, px + (size_t)m_canvas.width * m_canvas.height, ground);
  return 1;
}

// Finds the first and last nonzero pixel of each row and widens one box over them. Pixels at (3,
// 2) and (7, 5) give a 5 x 4 mask placed at 3, 2. With nothing selected the record is not touched.
// Its docWidth and docHeight must be set before the call, because the thumbnail is made from them.
int CSMaskPage::CropSelection(NamedMask* record, const ImageMask8* sel) {
  if (!record || !sel || sel->IsEmpty()) return 0;
  int32_t left = sel->width, top = -1, right = -1, bottom = -1;
  for (int32_t y = 0; y < sel->height; ++y) {
    const uint8_t* p = sel->Row(y);
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < sel->width; ++x)
      if (p[x]) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (top < 0) return 0;
  record->mask.Free();
  if (!record->mask.Create(right - left + 1, bottom - top + 1)) return 0;
  for (int32_t y = top; y <= bottom; ++y) std::memcpy(record->mask.Row(y - top), sel->Row(y) + left, (size_t)(right - left + 1));
  record->x = left;
  record->y = top;
  (void)MakeMaskThumbnail(record);
  return 1;
}

int CSMaskPage::MakeMaskThumbnail(NamedMask* record) {
  if (!record || record->mask.IsEmpty()) return 0;
  const int32_t w = record->docWidth, h = record->docHeight;
  if (w <= 0 || h <= 0) return 0;
  int32_t tw = 0, th = 0;
  MaskThumbnailSize(w, h, &tw, &th);
  ImageBGRA8 thumb;
  if (!thumb.Create(tw, th)) return 0;
  const ImageMask8& m = record->mask;
  // Two samples per thumbnail pixel and axis, each a mask position or -1 outside the mask.
  auto samples = [](int32_t j, int32_t doc, int32_t t, int32_t origin, int32_t side, int32_t out[2]) {
    for (int s = 0; s < 2; s++) {
      // Works in half thumbnail pixels. For a document 800 wide and a thumbnail 40 wide, pixel 1
      // samples 2 * 800 / 80 = 20 and 3 * 800 / 80 = 30; with the mask starting at 25 these become
      // -1 and 5.
      const int32_t v = (int32_t)((int64_t)(2 * j + s) * doc / (2 * t)) - origin;
      out[s] = v >= 0 && v < side ? v : -1;
    }
  };
  for (int32_t i = 0; i < th; i++) {
    int32_t rows[2];
    samples(i, h, th, record->y, m.height, rows);
    uint8_t* d = thumb.Row(i);
    for (int32_t j = 0; j < tw; j++, d += 4) {
      int32_t cols[2];
      samples(j, w, tw, record->x, m.width, cols);
      int32_t sum = 0, count = 0;
      for (int32_t r : rows)
        for (int32_t c : cols)
          if (r >= 0 && c >= 0) {
            sum += *m.Pixel(c, r);
            count++;
          }
      // Only samples inside the mask are averaged, so a pixel on the mask's border is not darkened
      // by the outside; with no sample inside it is black.
      const uint8_t g = (uint8_t)(count ? sum / count : 0);
      d[0] = d[1] = d[2] = g;
      d[3] = 255;
    }
  }
  // The old picture goes only once the new one is complete, so an earlier failure leaves it in
  // place.
  record->picture.Free();
  record->picture = thumb;
  return 1;
}

// Looks for an entry of the same name, refills that record or a fresh one from the selection, then
// settles the vector by whether the crop succeeded. RestoreSelection calls this as well, and has
// to allow for a record being refilled, added or erased here.
int CSMaskPage::StoreSelection(const char16_t* name) {
  if (!m_doc) return 0;
  const std::u16string stored = StoredName(name);
  // The rows show the records' thumbnails: they go before any record changes.
  m_list.RemoveAllItems();
  NamedMask* reused = nullptr;
  size_t reusedAt = 0;
  {
    platform::CriticalLock g(m_doc->lock);
    for (size_t i = 0; i < m_doc->namedMasks.size(); i++)
      if (platform::EqualsNoCase(FixedText(m_doc->namedMasks[i]->name, kMaskNameUnits), stored)) {
        reused = m_doc->namedMasks[i].get();
        reusedAt = i;
        break;
      }
  }
  std::unique_ptr<NamedMask> fresh;
  NamedMask* record = reused;
  // A reused record keeps its address and its place in the list; only its contents are replaced.
  if (record) {
    record->mask.Free();
    record->picture.Free();
  } else {
    fresh = std::make_unique<NamedMask>();
    record = fresh.get();
  }
  // Clearing the whole array first leaves zeros after a name shorter than the one before.
  std::memset(record->name, 0, sizeof record->name);
  std::copy(stored.begin(), stored.end(), record->name);
  record->docWidth = m_doc->width;
  record->docHeight = m_doc->height;
  const int cropped = CropSelection(record, m_doc->selection.IsEmpty() ? nullptr : &m_doc->selection);
  {
    platform::CriticalLock g(m_doc->lock);
    // A failed crop removes the reused entry, whose old mask is already freed, and simply drops a
    // fresh one. The index still holds because nothing has changed the vector since the search.
    if (!cropped && reused) m_doc->namedMasks.erase(m_doc->namedMasks.begin() + (ptrdiff_t)reusedAt);
    else if (cropped && fresh) m_doc->namedMasks.push_back(std::move(fresh));
  }
  if (cropped || reused) m_doc->changed = 1;
  return RefreshMasks();
}

void CSMaskPage::AddNamedMask() {
  if (!m_doc) return;
  int64_t n = 0;
  // The proposal is one more than the highest leading number: entries "03 sky" and "7" give "08",
  // and names without a number count as 0, so a first entry is offered "01".
  for (const auto& e : m_doc->namedMasks) n = std::max(n, LeadingNumber(FixedText(e->name, kMaskNameUnits)));
  char16_t buffer[kMaskNameUnits] = {};
  char proposal[24];
  std::snprintf(proposal, sizeof proposal, "%02lld", (long long)(n + 1));
  for (size_t i = 0; proposal[i] && i < kMaskNameUnits - 1; i++) buffer[i] = (char16_t)proposal[i];
  if (!m_askString || !m_askString(buffer, 30, nullptr, TextOrKey(u"InputChannelName"), -1, -1)) return;
  const std::u16string stored = StoredName(buffer);
  for (const auto& e : m_doc->namedMasks)
    if (platform::EqualsNoCase(FixedText(e->name, kMaskNameUnits), stored)) {
      // StoreSelection would replace the entry without asking, so the question has to come before
      // it; an answer other than yes stores nothing.
      if (AppShowMessage(TextOrKey(u"Areaexist"), kIconWarning, kButtonsYesNo) != kAnswerYes) return;
      break;
    }
  (void)StoreSelection(buffer);
}

void CSMaskPage::RestoreSelection(int32_t row) {
  if (!m_doc || row < 0 || row >= (int32_t)m_doc->namedMasks.size()) return;
  NamedMask* entry = m_doc->namedMasks[(size_t)row].get();
  // A copy first: storing "Lastarea" below may reuse this very record.
  NamedMask copy;
  if (!copy.mask.CopyFrom(&entry->mask)) return;
  copy.x = entry->x;
  copy.y = entry->y;
  copy.docWidth = entry->docWidth;
  copy.docHeight = entry->docHeight;
  const std::u16string lastArea = StoredName(TextOrKey(u"Lastarea"));
  bool entryNowLastArea = false;
  if (!m_doc->selection.IsEmpty()) {
    // Read before the store, which may refill or even erase the record that entry points to.
    entryNowLastArea = platform::EqualsNoCase(FixedText(entry->name, kMaskNameUnits), lastArea);
    (void)StoreSelection(lastArea.c_str());
    // The selection is dropped before the size check, so a size mismatch leaves the document with
    // none; the old one is then found under "Lastarea".
    m_doc->selection.Free();
    m_doc->changed = 1;
  }
  if (copy.docWidth != m_doc->width || copy.docHeight != m_doc->height) {
    AppShowMessage(TextOrKey(u"failedmaskbycavaschanged"), kIconError, kButtonsOk);
    // When the entry was "Lastarea" itself it now holds the selection from before: it stays.
    if (!entryNowLastArea) {
      // Searched by address, not by the row given: the store above may have erased an entry and
      // shifted the rest. The address itself stays valid when the vector grows, since it holds
      // pointers to the records.
      for (size_t i = 0; i < m_doc->namedMasks.size(); i++)
        if (m_doc->namedMasks[i].get() == entry) {
          DeleteStoredSelection((int32_t)i);
          break;
        }
    }
    return;
  }
  // If either step fails, the half-made mask is freed, so the document has no selection rather
  // than a partial one.
  if (!m_doc->selection.Create(m_doc->width, m_doc->height) || !FromNamedMask(&m_doc->selection, &copy)) {
    m_doc->selection.Free();
    return;
  }
  m_doc->changed = 1;
}

void CSMaskPage::DeleteStoredSelection(int32_t row) {
  if (!m_doc || row < 0 || row >= (int32_t)m_doc->namedMasks.size()) return;
  // The rows point into the record about to be erased, so they have to go first.
  m_list.RemoveAllItems();
  {
    platform::CriticalLock g(m_doc->lock);
    m_doc->namedMasks.erase(m_doc->namedMasks.begin() + row);
  }
  m_doc->changed = 1;
  (void)RefreshMasks();
  UpdateMaskButtons();
}

int CSMaskPage::RefreshMasks() {
  m_list.RemoveAllItems();
  m_list.m_fullRedraw = 1;
  if (!m_doc) return 0;
  for (const auto& e : m_doc->namedMasks)
    if (MakeMaskThumbnail(e.get())) (void)m_list.AddItem(std::u16string(FixedText(e->name, kMaskNameUnits)).c_str(), &e->picture);
  return m_doc->namedMasks.empty() ? 0 : 1;
}

void CSMaskPage::UpdateMaskButtons() {
  if (!m_doc) return;
  const int32_t row = m_list.m_selectedRow.load();
  // The row is checked against the document too, as the list's selected row may be -1 or lie past
  // the last entry.
  const int selected = row >= 0 && row < (int32_t)m_doc->namedMasks.size() ? 1 : 0;
  m_toolBar.EnableItem(kMaskButtonRestore, selected);
  m_toolBar.EnableItem(kMaskButtonDelete, selected);
  m_toolBar.EnableItem(kMaskButtonStore, m_doc->selection.IsEmpty() ? 0 : 1);
}

int CSMaskPage::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_SELECTION_CHANGED:
      if (msg.sender == &m_list) UpdateMaskButtons();
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_toolBar) {
        switch ((int32_t)msg.wParam) {
          case kMaskButtonRestore: RestoreSelection(m_list.m_selectedRow.load()); break;
          case kMaskButtonStore: AddNamedMask(); break;
          case kMaskButtonDelete: DeleteStoredSelection(m_list.m_selectedRow.load()); break;
          default: break;
        }
      }
      break;
    case SM_ROW_DBLCLK:
      // A double click carries its own row, while the buttons act on the selected one; both end in
      // the same call.
      if (msg.sender == &m_list) RestoreSelection((int32_t)(int64_t)msg.wParam);
      break;
    default: break;
  }
  return CSTabPage::OnNotify(msg);
}
