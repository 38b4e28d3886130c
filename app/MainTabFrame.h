// The main window's tab frame: the album page first (when there is one), then one tab per
// editor page and per cut-out page. Its own frame picture, wide headers, a "Go Album" button
// that brings the album back once its tab has scrolled away, a close button on the hovered
// editor tab, the editor page's tip picture over its hovered tab, and photos dropped on the
// strip open in editor pages. While a cut-out page is shown no other tab can be chosen.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/Button.h"
#include "ui/controls/TabFrame.h"

class CQuorvaneDlg;

constexpr int32_t kGoAlbumButtonId = 10;
constexpr int32_t kTabCloseButtonId = 11;
// Where the headers start and how much wider than its title a header is.
constexpr int32_t kMainStripLeft = 150;
constexpr int32_t kMainHeaderPadding = 65;
// The border of the frame picture that the pages leave visible.
constexpr int32_t kMainFrameBorder = 10;

class CSMainTabFrame : public CSTabFrame {
 public:
  // |owner| opens and closes the pages; null only in tests of the frame alone.
  explicit CSMainTabFrame(CQuorvaneDlg* owner);
  ~CSMainTabFrame() override;

  int CreateFrame(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect,
                  uint32_t zOrder) override;
  // Takes |page| out; with the album first and three pages or more, a removed editor page
  // hands over to the album rather than to the page shown before it. The caller deletes it.
  void RemovePage(CSTabPage* page);
  // No album page in this run: the "Go Album" button never shows.
  void HideGoAlbum();

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int HasContentIn(const RECT& r) override;
  void Destroy(int flag) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  int OnNotify(const SpriteMessage& msg) override;
  int CanDropFiles(POINT pt) override;
  void OnDropFiles(POINT pt, const std::vector<std::u16string>& files) override;
  const ImageBGRA8& GetFrameImage() override;
  int SelectPage(CSTabPage* page, int force) override;
  void GetTabExtent(int index, int32_t* left, int32_t* right) override;
  void LayoutTabs() override;

  ImageBGRA8 m_framePicture;
  CSButton m_goAlbumButton;
  CSButton m_closeButton;
  std::atomic<int32_t> m_albumButtonEnabled{1};

 private:
  CQuorvaneDlg* m_owner;
};
