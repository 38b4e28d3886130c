/*
 * Merges two or three differently exposed photos into one picture. AddPhoto collects them before
 * the dialog opens; OnInitDialog sorts them by brightness and makes a document from a reference
 * photo for the base class to work on. The three weight sliders are kept near a total of 100, and
 * RunAlgorithm turns them into shares for a job that writes to m_pLive. m_photos owns the photos,
 * and the darkest, middle and brightest pointers refer into it.
 */
#include "dialogs/HDRDialog.h"

#include <algorithm>
#include <cstring>

#include "core/ImageCodec.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"

// Strictly less, as the standard sort requires: two photos of equal brightness compare false both
// ways. Neither pointer may be null.
bool CompareHdrPhotoBrightness(const std::unique_ptr<HdrPhoto>& a, const std::unique_ptr<HdrPhoto>& b) {
  return a->brightness < b->brightness;
}

CHDRDialog::CHDRDialog() {
  // The document is new: there is no page journal to record into.
  m_bRecordHistory = 0;
  InitHdrMergeParams(&m_params);
  InitHdrMergeParams(&m_merge.m_params);
}

CHDRDialog::~CHDRDialog() {
  for (auto& p : m_photos) p->picture.Free();
  m_document.Clear();
}

// Decodes the photo at once and adds it only if that worked; on a return of 0 the list is
// unchanged. Photos must be added before OnInitDialog, which counts and sorts them.
int CHDRDialog::AddPhoto(const char16_t* path, const char16_t* name, uint8_t brightness,
                         const AlignTransform& transform) {
  if (!path) return 0;
  auto photo = std::make_unique<HdrPhoto>();
  if (!LoadPhotoFile(path, &photo->picture) || photo->picture.IsEmpty()) {
    photo->picture.Free();
    return 0;
  }
  CopyStringCut(photo->path, 1024, path);
  CopyStringCut(photo->name, 256, name);
  photo->brightness = brightness;
  photo->transform = transform;
  m_photos.push_back(std::move(photo));
  return 1;
}

// Turns the reference photo into a 16-bit picture and makes it the one layer of a fresh document,
// which also takes over the photo's name and path. The old contents are dropped only after the
// conversion has succeeded.
int CHDRDialog::MakeDocument(const HdrPhoto* reference) {
  if (!reference || reference->picture.IsEmpty()) return 0;
  ImageBGRA16 linear;
  if (!linear.FromBGRA8(&reference->picture, 1)) {
    linear.Free();
    return platform::Fail("memory", "hdr: the reference picture cannot be converted");
  }
  m_document.Clear();
  const int ok = m_document.AddLayer(&linear, reference->name, -1) > 0;
  linear.Free();
  if (!ok) return 0;
  CopyStringCut(m_document.path, kDocPathUnits, reference->path);
  m_document.SetCurrentLayer(0);
  return 1;
}

void CHDRDialog::Destroy(int flag) {
  // Every run reads the decoded photos; none runs once the dialog ends.
  for (auto& p : m_photos) p->picture.Free();
  CFilterDialog::Destroy(flag);
}

int CHDRDialog::OnInitDialog() {
  const size_t n = m_photos.size();
  if (n < 2 || n > 3) return platform::Fail("dialog", "hdr merge needs two or three photos");
  // Equal brightness keeps the order of arrival, so the reference is reproducible.
  std::stable_sort(m_photos.begin(), m_photos.end(), CompareHdrPhotoBrightness);
  // The pointers are taken after sorting. With two photos there is no middle one, and the darkest
  // serves as the reference.
  m_pDarkest = m_photos.front().get();
  m_pBrightest = m_photos.back().get();
  m_pMiddle = n == 3 ? m_photos[1].get() : nullptr;
  m_pReference = n == 3 ? m_pMiddle : m_pDarkest;
  // Done before the base class initialises, so that the document already holds a picture by then.
  if (!MakeDocument(m_pReference)) return 0;
  if (!CFilterDialog::OnInitDialog()) return 0;

  m_pShadow = dynamic_cast<CSliderSprite*>(GetControl(kHDRShadowId));
  m_pMiddleSlider = dynamic_cast<CSliderSprite*>(GetControl(kHDRMiddleId));
  m_pHighlight = dynamic_cast<CSliderSprite*>(GetControl(kHDRHighlightId));
  m_pEnhance = dynamic_cast<CSliderSprite*>(GetControl(kHDREnhanceId));
  m_pRadius = dynamic_cast<CSliderSprite*>(GetControl(kHDRRadiusId));
  if (!m_pShadow || !m_pMiddleSlider || !m_pHighlight || !m_pEnhance || !m_pRadius)
    return platform::Fail("dialog", "the hdr template lacks a slider");
  const bool three = n == 3;
  // The starting weights add up to 100 in both cases: 20, 30 and 50 for three photos, 30, 0 and 70
  // for two.
  SetSliderDirect(m_pShadow, 0, 100, three ? 20 : 30, 1, u"");
  SetSliderDirect(m_pMiddleSlider, 0, 100, three ? 30 : 0, 1, u"");
  SetSliderDirect(m_pHighlight, 0, 100, three ? 50 : 70, 1, u"");
  SetSliderDirect(m_pEnhance, 0, 100, 25, 1, u"");
  SetSliderDirect(m_pRadius, 0, 128, 10, 1, u"");
  EnableControl(kHDRMiddleId, three);
  RequestRun();
  return 1;
}

// Shares what the moved slider leaves over between the other two, in their present proportion.
// With 30 and 50 in the others, moving shadows to 40 gives 60 * 30 / 80 = 22 and 60 * 50 / 80 =
// 37. Rounding down can leave the total at 99, which RunAlgorithm allows for by dividing by the
// real sum. If both others are 0 there is no proportion to keep, and they stay.
void CHDRDialog::KeepWeightsAtHundred(const CSliderSprite* moved) {
  // All three are read before any is set, so the second calculation still uses the old values.
  const int32_t S = SliderWhole(m_pShadow), M = SliderWhole(m_pMiddleSlider), H = SliderWhole(m_pHighlight);
  const bool middleOn = m_pMiddleSlider->m_acceptsInput.load() != 0;
  auto set = [](CSliderSprite* s, int32_t v) { s->SetPosition(v, 0); };
  if (moved == m_pShadow) {
    if (!middleOn) {
      set(m_pHighlight, 100 - S);
    } else if (M + H != 0) {
      set(m_pMiddleSlider, (100 - S) * M / (M + H));
      set(m_pHighlight, (100 - S) * H / (M + H));
    }
  } else if (moved == m_pHighlight) {
    if (!middleOn) {
      set(m_pShadow, 100 - H);
    } else if (S + M != 0) {
      set(m_pMiddleSlider, (100 - H) * M / (S + M));
      set(m_pShadow, (100 - H) * S / (S + M));
    }
  } else if (moved == m_pMiddleSlider && middleOn && H + S != 0) {
    set(m_pHighlight, (100 - M) * H / (H + S));
    set(m_pShadow, (100 - M) * S / (H + S));
  }
}

int CHDRDialog::OnNotify(const SpriteMessage& msg) {
  // Until the sliders have been found, value changes are just passed on.
  if (msg.id == SM_VALUE_CHANGED && m_pShadow) {
    const CSprite* s = msg.sender;
    CSliderSprite* weights[3] = {m_pShadow, m_pMiddleSlider, m_pHighlight};
    // The weights are balanced before the run is requested, so the run sees the adjusted set.
    for (CSliderSprite* w : weights)
      if (s == w) KeepWeightsAtHundred(w);
    if (s == m_pShadow || s == m_pMiddleSlider || s == m_pHighlight || s == m_pEnhance || s == m_pRadius) RequestRun();
  }
  return CFilterDialog::OnNotify(msg);
}

void CHDRDialog::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pLive || m_before.IsEmpty() || !m_pDarkest || !m_pBrightest || !m_pShadow) return;
  const bool three = m_pMiddle != nullptr;
  const int32_t S = SliderWhole(m_pShadow), M = three ? SliderWhole(m_pMiddleSlider) : 0, H = SliderWhole(m_pHighlight);
  const int32_t sum = S + M + H;
  HdrMergeParams& p = m_params;
  InitHdrMergeParams(&p);
  p.photoCount = three ? 3 : 2;
  p.photos[0] = &m_pDarkest->picture;
  // With two photos the middle slot stays empty and the brightest keeps slot 2.
  p.photos[1] = three ? &m_pMiddle->picture : nullptr;
  p.photos[2] = &m_pBrightest->picture;
  // With two photos the guide is the brightest, although the document was made from the darkest.
  p.guide = three ? &m_pMiddle->picture : &m_pBrightest->picture;
  p.contrast = SliderWhole(m_pEnhance);
  // All three at 0 would divide by 0: no share for anyone then.
  p.weight0 = sum ? H * 256 / sum : 0;
  // The weights cross over: highlights count for the darkest photo and shadows for the brightest.
  // Sliders at 20, 30 and 50 give 51, 76 and 128 out of 256, for the brightest, middle and
  // darkest.
  p.weight1 = sum ? M * 256 / sum : 0;
  p.weight2 = sum ? S * 256 / sum : 0;
  p.transforms[0] = m_pDarkest->transform;
  if (three) p.transforms[1] = m_pMiddle->transform;
  p.transforms[2] = m_pBrightest->transform;
  p.guideBlur = SliderWhole(m_pRadius);
  (void)StartJob(&m_merge, &m_before, m_pLive, &p, 0);
}
