// The stereo pair dialog (template 203): two photos of one scene for the left and the right eye,
// aligned by block matching on a central block (or one around a clicked point), previewed as a
// red/blue anaglyph or side by side, the eyes swappable, and saved as an MPO file of the
// overlapping parts. Everything runs on the window thread; the alignment's scan is parallel.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kMerge3DTemplate = 203;
constexpr int32_t kMerge3DToolBarAreaId = 1121;
constexpr int32_t kMerge3DPreviewId = 1099;
constexpr int32_t kMerge3DToolBarId = 999;
constexpr int32_t kMerge3DSwap = 101;
constexpr int32_t kMerge3DSideBySide = 102;
constexpr int32_t kMerge3DAnaglyph = 103;
constexpr int32_t kMerge3DHint = 104;

// The best place of |left|'s block (x0, y0)-(x1, y1) in |right|: candidates (j, i) with i, j
// in their ranges around the block (radius |radius|), rows outer and columns inner, cost the
// sum of |dB| + |dG| + |dR| over the block sampled every |step| pixels. The first candidate with
// a strictly smaller cost than all before it wins, as a one-thread scan would find it. Writes
// the winner into *bestX, *bestY; 0 when there is no candidate.
int StereoAlignScan(const ImageBGRA8& left, const ImageBGRA8& right, RECT block, int32_t radius, int32_t step,
                    int32_t* bestX, int32_t* bestY);

class C3DMergeDlg : public CDialogSprite {
 public:
  C3DMergeDlg();
  ~C3DMergeDlg() override;

  // Decodes both photos (equal sizes), aligns them on the central block and proposes the
  // output name. 1 or 0. Called after Create, before DoModal.
  int LoadPair(const char16_t* leftPath, const char16_t* rightPath);
  // The same with pictures already decoded (the pictures are copied).
  int SetPair(const ImageBGRA8& left, const ImageBGRA8& right);
  void Align();
  // How far the alignment searches each way, and every how many pixels it samples the block.
  int32_t SearchRadius() const { return std::max(m_pLeft->width, m_pLeft->height) / 16; }
  int32_t SampleStep() const { return std::max(1, m_nBlockHalf / 16); }
  void BuildPreview();
  void UpdateModeChecks();
  // Writes the overlap of both pictures as an MPO file. 1 or 0.
  int WriteMpo(const char16_t* path);
  // The overlap crops of the left and the right picture for m_offset.
  void OverlapRects(ImageRect* left, ImageRect* right) const;

  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;

  ImageBGRA8 m_pictures[2];
  ImageBGRA8* m_pLeft = &m_pictures[0];
  ImageBGRA8* m_pRight = &m_pictures[1];
  ImageBGRA8 m_composite;  // under the lock
  CPanelSprite m_toolBar;
  ImageList m_icons;
  RECT m_rcPreview{};
  RECT m_rcShown{};
  RECT m_rcSource{};
  RECT m_rcBlock{};
  int32_t m_nBlockHalf = 4;
  POINT m_offset{0, 0};
  int32_t m_nMode = 1;
  char16_t m_szOutput[1024] = {};

 protected:
  // The save dialog: 1 with the chosen path, 0 when the user cancelled.
  virtual int AskOutputPath(std::u16string* path);
  // The template's path in the theme's basic folder.
  virtual std::u16string TemplatePath();
  // The zone where a click aligns on a point.
  RECT SensitiveZone() const;
};
