// The "masks" frame of an editor page: the document's stored selections, each with a
// thumbnail showing where it lies in the picture, and buttons to make one the selection again,
// to store the current selection under a name and to delete an entry. Every command that
// replaces or drops the selection stores the old one here first as "Lastarea".
//
// Stored selections are not undo steps: storing, restoring and deleting record nothing.
// Window thread only; the list draws on the render thread under its own lock.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/Tree.h"

class CQWDoc;
struct NamedMask;

constexpr int32_t kMaskListId = 1;
constexpr int32_t kMaskToolBarId = 2;
constexpr int32_t kMaskRowHeight = 50;
constexpr int32_t kMaskThumbSide = 40;
constexpr int32_t kStoredSelectionToolCell = 28;
// Tool-bar items.
constexpr int32_t kMaskButtonDelete = 2;
constexpr int32_t kMaskButtonMore = 6;
constexpr int32_t kMaskButtonRestore = 7;
constexpr int32_t kMaskButtonStore = 8;
// Names keep 31 units (and a zero); longer ones are cut to 29 and "..".
constexpr int32_t kMaskNameUnits = 32;

// The thumbnail size of a stored selection taken on a document of |docWidth| x |docHeight|.
void MaskThumbnailSize(int32_t docWidth, int32_t docHeight, int32_t* width, int32_t* height);

class CSMaskList : public CFlatSimpleList {
 public:
  CSMaskList();
  int DrawItem(int32_t row) override;
};

class CSMaskPage : public CSTabPage {
 public:
  using AskString = int (*)(char16_t* buffer, int maxLength, const char16_t* title, const char16_t* prompt, int32_t x,
                            int32_t y);

  CSMaskPage();
  ~CSMaskPage() override;
  void Bind(CQWDoc* doc) { m_doc = doc; }

  // Stores the document's selection under |name| (null: an empty name), replacing an entry of
  // that name (letter case aside); without a selected pixel the entry of that name goes. The
  // result of the refresh that follows.
  int StoreSelection(const char16_t* name);
  // Cuts |selection| to the box of its nonzero pixels into |record| and makes its thumbnail;
  // 0 when nothing is selected or memory is short.
  int CropSelection(NamedMask* record, const ImageMask8* selection);
  // The record's thumbnail: the stored selection white on black where it lies in the document.
  int MakeMaskThumbnail(NamedMask* record);
  // Asks for a name (proposing the next number) and stores the selection under it.
  void AddNamedMask();
  // Makes stored selection |row| the document's selection, keeping the current one as
  // "Lastarea"; an entry taken on a canvas of another size is deleted with a message.
  void RestoreSelection(int32_t row);
  void DeleteStoredSelection(int32_t row);
  // Rebuilds the list; 0 without a document or without an entry.
  int RefreshMasks();
  void UpdateMaskButtons();
  int CreateToolBar();

  int OnCreate() override;
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  CSMaskList m_list;
  CPanelSprite m_toolBar;
  ImageList m_icons;
  CQWDoc* m_doc = nullptr;
  // The name question (tests answer it themselves).
  AskString m_askString;
};
