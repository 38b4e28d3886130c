/*
 * Carries out the album's three merges of selected photos: noise reduction, HDR and stereo pair.
 * Each command copies the selection and checks it on thumbnails through CollectMergePhotos. Noise
 * reduction and HDR then load one reference photo and compute a transform for each shot, kept at
 * the same index as its photo; the stereo pair goes straight to its dialog. CShotAverager sums the
 * aligned shots (Begin, then Add for each, then Finish), while HDR leaves the blending to its
 * dialog. Both hand their document to OpenMergedDocument.
 */
#include "album/MultiMerge.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "album/AlbumPage.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/QuorvaneDlg.h"
#include "core/ColorTables.h"
#include "core/ImageCodec.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "core/Thumbnail.h"
#include "dialogs/HDRDialog.h"
#include "dialogs/Merge3DDlg.h"
#include "dialogs/ProgDlg.h"
#include "platform/Text.h"
#include "ui/controls/Progress.h"
#include "ui/host/RenderWindow.h"

// ---------------------------------------------------------------------------------------
// Rules

uint8_t ThumbnailBrightness(const ImageBGRA8& thumb) {
  if (thumb.IsEmpty() || thumb.pixelCount == 0) return 0;
  uint64_t sum = 0;
  const uint8_t* p = thumb.data;
  // The weights add up to 10, so a value stays within a byte: B 10, G 200, R 100 give (1200 + 300
  // + 10) / 10 = 151.
  for (uint32_t i = 0; i < thumb.pixelCount; ++i, p += 4) sum += (uint32_t)(6 * p[1] + 3 * p[2] + p[0]) / 10;
  return (uint8_t)(sum / thumb.pixelCount);
}

// For any count above 2 exactly three values are read. 40, 120, 200 gives 1; 120, 40, 80 gives 2;
// 80, 40, 120 fits neither test and gives 0, as do three equal values. Two equal values give 1.
int32_t HdrReferenceIndex(const uint8_t* b, int32_t count) {
  if (!b || count < 2) return 0;
  if (count == 2) return b[0] < b[1] ? 0 : 1;
  const int32_t b0 = b[0], b1 = b[1], b2 = b[2];
  if ((b1 < b0 && b2 < b1) || (b0 <= b1 && b1 < b2)) return 1;
  if ((b1 < b0 && b1 <= b2 && b2 < b0) || (b0 <= b1 && b2 <= b1 && b0 < b2)) return 2;
  return 0;
}

int ThumbnailsMatch(int32_t kind, const ImageBGRA8& first, const ImageBGRA8& thumb) {
  // Exposures differ in brightness by intent, so HDR compares sizes only and skips the scene test.
  if (kind == kMergeHdr) return first.width == thumb.width && first.height == thumb.height;
  return first.width == thumb.width && IsSameScene(&first, &thumb, 0) ? 1 : 0;
}

std::u16string MergeResultName(const std::u16string& path, const std::u16string& mergeText) {
  const size_t slash = path.find_last_of(u'/');
  const size_t nameAt = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of(u'.');
  // A dot in a folder name is no extension: "/my.dir/photo" has its last dot before the name, so
  // the text is appended at the end.
  if (dot == std::u16string::npos || dot < nameAt) dot = path.size();
  return path.substr(0, dot) + u"(" + mergeText + u")" + path.substr(dot);
}

// ---------------------------------------------------------------------------------------
// Averaging

namespace {

// Cell k of the block: B, G, R sums and the count.
inline uint32_t* Cells(ImageBGRA16& block) { return reinterpret_cast<uint32_t*>(block.data); }

}  // namespace

// Earlier sums are dropped first, even when the call then fails. The size is stored only once
// memory is there, so after a failure Add and Finish return 0.
int CShotAverager::Begin(int32_t width, int32_t height) {
  m_cells.Free();
  m_width = m_height = m_contributed = 0;
  if (width < 1 || height < 1 || (int64_t)height * 2 > INT32_MAX) return 0;
  // Twice the height, because a cell of four 32-bit values takes the room of two 8-byte pixels:
  // 4000 x 3000 needs 192,000,000 bytes.
  if (!m_cells.Create(width, height * 2)) return 0;
  m_width = width;
  m_height = height;
  const size_t rowBytes = (size_t)width * 16;
  uint8_t* base = m_cells.data;
  ForEachRowBand(height, width, [&](int32_t y0, int32_t y1) {
    std::memset(base + (size_t)y0 * rowBytes, 0, (size_t)(y1 - y0) * rowBytes);
  });
  return 1;
}

int CShotAverager::Add(const ImageBGRA8& photo, const AlignTransform& t) {
  // A refused photo is not counted, which is how AverageAlignedShots notices that too few shots
  // were usable.
  if (m_cells.IsEmpty() || photo.IsEmpty() || photo.width != m_width || photo.height != m_height || t.valid == 0)
    return 0;
  const int32_t w = m_width;
  uint32_t* cells = Cells(m_cells);
  // Integer sums: the split into bands cannot change the result.
  ForEachRowBand(m_height, w, [&](int32_t y0, int32_t y1) {
    // Declared inside the band, so each band has its own sample; the bands write separate rows and
    // need no lock.
    uint8_t s[4];
    for (int32_t y = y0; y < y1; ++y) {
      uint32_t* c = cells + (size_t)y * w * 4;
      // The row's share of the mapping is computed once; the photo position is (m0 x + m1 y + m2,
      // m3 x + m4 y + m5).
      const double ry = t.m1 * y, qy = t.m4 * y;
      for (int32_t x = 0; x < w; ++x, c += 4) {
        // The same arithmetic as SampleAffineBilinear.
        if (!SampleBilinearAt(photo, t.m0 * x + ry + t.m2, t.m3 * x + qy + t.m5, s)) continue;
        c[0] += s[0];
        c[1] += s[1];
        c[2] += s[2];
        // Counted per pixel, so at the edges, where a shifted shot has no data, the mean divides
        // by the shots that do cover the spot.
        c[3] += 1;
      }
    }
  });
  m_contributed++;
  return 1;
}

int CShotAverager::Finish(ImageBGRA16* out) {
  if (!out || m_cells.IsEmpty()) return 0;
  const int32_t w = m_width, h = m_height;
  uint8_t* base = m_cells.data;
  const size_t inRow = (size_t)w * 16, outRow = (size_t)w * 8;
  // Row r's pixels land where the cells of row r / 2 were, so a row is read whole (its means,
  // as 8-bit sRGB) before its pixels are written. Row 0 goes first, then rows [2^(k-1), 2^k)
  // together: their targets only cover rows already converted.
  auto convertRows = [&](int32_t r0, int32_t r1) {
    // One row of means per call, so bands running together do not share it.
    ImageBGRA8 means;
    if (!means.Create(w, 1)) return false;
    for (int32_t r = r0; r < r1; ++r) {
      const uint32_t* c = reinterpret_cast<const uint32_t*>(base + (size_t)r * inRow);
      uint8_t* m = means.data;
      for (int32_t x = 0; x < w; ++x, c += 4, m += 4) {
        const uint32_t n = c[3];
        m[0] = n ? (uint8_t)(c[0] / n) : 0;
        m[1] = n ? (uint8_t)(c[1] / n) : 0;
        m[2] = n ? (uint8_t)(c[2] / n) : 0;
        m[3] = 255;
      }
      // The shots are sRGB photos: the means take the way of every opened photo into the
      // linear Adobe RGB pixels (uncovered ones stay opaque black).
      ImageBGRA16 row;
      // |row| only points into the block and is never freed, unlike |means|.
      row.data = base + (size_t)r * outRow;
      row.width = w, row.height = 1;
      row.pixelCount = (uint32_t)w, row.byteSize = (uint32_t)outRow;
      (void)ConvertBGRA8ToBGRA16(&means, &row);
    }
    means.Free();
    return true;
  };
  bool ok = convertRows(0, 1);
  // For example rows 4 to 7 are written over the cells of rows 2 and 3, which the previous round
  // has converted. Starting a round before the last one ends would destroy sums still to be read.
  // The 64-bit counter keeps the doubling from overflowing.
  for (int64_t first = 1; first < h && ok; first *= 2) {
    const int32_t start = (int32_t)first, last = (int32_t)std::min<int64_t>(first * 2, h);
    std::atomic<bool> rowsOk{true};
    ForEachRowBand(last - start, w, [&](int32_t a, int32_t b) {
      if (!convertRows(start + a, start + b)) rowsOk = false;
    });
    ok = rowsOk;
  }
  // Some sums may already be overwritten by pixels, so the block is given up and Finish cannot be
  // repeated.
  if (!ok) {
    m_cells.Free();
    m_width = m_height = m_contributed = 0;
    return 0;
  }
  // The block keeps its size; the picture is its first half.
  m_cells.height = h;
  m_cells.pixelCount = (uint32_t)((int64_t)w * h);
  m_cells.byteSize = (uint32_t)((int64_t)w * h * ImageBGRA16::kPixelSize);
  out->Free();
  *out = m_cells;
  // |out| now owns the memory; without this reset the destructor would free it a second time.
  m_cells = ImageBGRA16{};
  m_width = m_height = m_contributed = 0;
  return 1;
}

// ---------------------------------------------------------------------------------------
// The album commands

namespace {

// A key without a text is shown as it is, so a message is never empty for lack of an entry.
const char16_t* Text(const char16_t* key) {
  const char16_t* s = LookupString(key);
  return s ? s : key;
}

int Tell(const char16_t* key, int icon) { return AppShowMessage(Text(key), icon, 4); }

int TellNamed(const char16_t* key, const std::u16string& name, int icon, int buttons) {
  return AppShowMessage(platform::FormatText(Text(key), name).c_str(), icon, buttons);
}

}  // namespace

void CSAlbumPage::SetBusyPercent(int32_t percent) {
  // Does nothing when the page's host is another kind of window or has no busy indicator.
  if (auto* w = dynamic_cast<CRenderWindow*>(WindowHostOf(this)))
    if (w->m_busyIndicator) w->m_busyIndicator->SetPercent(percent);
}

// Fills |photos| in the grid's order, which later decides the reference shot and the order of the
// stereo pair. Returns 0 when the merge must not go on; the list may then be partly filled,
// without thumbnails for all its entries.
int CSAlbumPage::CollectMergePhotos(int32_t kind, std::vector<std::unique_ptr<MergePhoto>>* photos) {
  photos->clear();
  // The selection is copied first: no lock is held while a question is open.
  {
    platform::CriticalLock g(m_grid.Lock());
    for (CListItem* item = m_grid.GetNextSelected(nullptr); item; item = m_grid.GetNextSelected(item)) {
      auto* p = static_cast<CPhotoItem*>(item);
      if (p->IsFolder()) continue;
      auto photo = std::make_unique<MergePhoto>();
      photo->path = p->m_path;
      photo->name = p->m_name;
      photo->type = p->m_type;
      photos->push_back(std::move(photo));
    }
  }
  if (photos->empty()) return 0;
  ShowBusy();
  for (size_t i = 0; i < photos->size(); ++i) {
    MergePhoto& p = *(*photos)[i];
    if (i > 0 && kind == kMergeStereo && p.type == kImageFileRaw) {
      // The busy state is ended before each message and on every way out, so it neither covers a
      // question nor stays behind.
      HideBusy();
      Tell(u"cannotmergeraw", 3);
      return 0;
    }
    if (!DecodeThumbnail(p.path.c_str(), kMergeThumbSize, &p.thumb, 1)) {
      HideBusy();
      Tell(u"unexpect", 3);
      return 0;
    }
    p.brightness = ThumbnailBrightness(p.thumb);
    // Each photo is compared with the first, not with its neighbour. The user may keep one that
    // differs; in noise reduction CShotAverager::Add still leaves it out if its full size is not
    // that of the first.
    if (i > 0 && !ThumbnailsMatch(kind, (*photos)[0]->thumb, p.thumb)) {
      HideBusy();
      if (TellNamed(u"photonotsame", p.name, 1, 5) != 6) return 0;
      ShowBusy();
    }
  }
  HideBusy();
  return 1;
}

int CSAlbumPage::AlignShot(const ImageBGRA8& reference, const ImageBGRA8& moving, const MergeAlignValues& values,
                           const std::u16string& name, AlignTransform* out) {
  ShakeMapParams params{};
  params.reserved0 = values.v[0];
  params.reserved1 = values.v[1];
  params.reserved2 = values.v[2];
  params.brightnessTolerant = values.v[3];
  params.nearlyAligned = values.v[4];
  params.reference = &reference;
  params.moving = &moving;
  CShakeMap map;
  const std::u16string caption = platform::FormatText(Text(u"BuildMap"), name);
  // A completed run can still end without a usable transform, so both are checked; |out| is
  // written only on success.
  if (!RunWithProgress(&map, &params, caption.c_str(), nullptr) || !map.m_transform.valid) return 0;
  *out = map.m_transform;
  return 1;
}

int CSAlbumPage::RunMergeDialog(CDialogSprite& dialog) { return dialog.DoModal(); }

void CSAlbumPage::OpenMergedDocument(const CQWDoc& document) {
  // The document's path also serves as the path to open, so callers set it first. Nothing happens
  // when the main window is of another type.
  if (auto* main = dynamic_cast<CQuorvaneDlg*>(g_mainWindow.load()))
    main->OpenInEditorPage(document.path, kOpenDocument, &document, kActionUsual);
}

// On success the caller owns |picture| and frees it after the alignment. The size limit is tested
// here, before time goes into aligning the other shots.
int CSAlbumPage::LoadMergeReference(const MergePhoto& photo, ImageBGRA8* picture) {
  if (!LoadPhotoFile(photo.path.c_str(), picture)) {
    TellNamed(u"ErrOpeninbat", photo.name, 0, 4);
    return 0;
  }
  if (std::min(picture->width, picture->height) < SHAKE_MIN_SIDE) {
    picture->Free();
    Tell(u"toosmalltoalign", 0);
    return 0;
  }
  return 1;
}

// Gives one transform per photo; the reference keeps the one from InitAlignTransform without being
// aligned. A single failure ends the whole merge, as leaving a shot out would shift the indices
// that photos and transforms share.
int CSAlbumPage::AlignToReference(const std::vector<std::unique_ptr<MergePhoto>>& photos, int32_t reference,
                                  const ImageBGRA8& picture, const MergeAlignValues& values, const char16_t* failureKey,
                                  std::vector<AlignTransform>* transforms) {
  transforms->clear();
  for (size_t k = 0; k < photos.size(); ++k) {
    AlignTransform t;
    InitAlignTransform(&t);
    if ((int32_t)k != reference) {
      // One photo in memory at a time besides the reference.
      ImageBGRA8 photo;
      if (!LoadPhotoFile(photos[k]->path.c_str(), &photo)) {
        TellNamed(u"ErrOpeninbat", photos[k]->name, 0, 4);
        return 0;
      }
      const int aligned = AlignShot(picture, photo, values, photos[k]->name, &t);
      // Freed before a failure message opens, so a full photo is not held in memory while the user
      // reads it.
      photo.Free();
      if (!aligned) {
        Tell(failureKey, 3);
        return 0;
      }
    }
    transforms->push_back(t);
  }
  return 1;
}

void CSAlbumPage::MergeNoiseReduction() {
  std::vector<std::unique_ptr<MergePhoto>> photos;
  if (!CollectMergePhotos(kMergeNoise, &photos)) return;
  const int32_t count = (int32_t)photos.size();
  if (count < 2) {
    Tell(u"2photoatleast", 3);
    return;
  }
  // Of five shots the third is taken, of two the second.
  const int32_t reference = NoiseReferenceIndex(count);
  ImageBGRA8 picture;
  if (!LoadMergeReference(*photos[(size_t)reference], &picture)) return;
  std::vector<AlignTransform> transforms;
  const int aligned = AlignToReference(photos, reference, picture, kAlignNoise, u"unexpect", &transforms);
  // The reference is no longer needed: averaging loads every shot again, one at a time, so at most
  // one full photo sits beside the sums.
  picture.Free();
  if (!aligned) return;
  std::vector<const MergePhoto*> list;
  // These pointers are borrowed; |photos| has to outlive the call below.
  for (const auto& p : photos) list.push_back(p.get());
  (void)AverageAlignedShots(list, transforms, count);
}

int CSAlbumPage::AverageAlignedShots(const std::vector<const MergePhoto*>& photos,
                                     const std::vector<AlignTransform>& transforms, int32_t count) {
  // The smallest of the three counts keeps both lists within their bounds.
  count = std::min({count, (int32_t)photos.size(), (int32_t)transforms.size()});
  if (count <= 0) return 0;
  ShowBusy();
  CShotAverager average;
  for (int32_t k = 0; k < count; ++k) {
    ImageBGRA8 photo;
    if (!LoadPhotoFile(photos[(size_t)k]->path.c_str(), &photo)) {
      HideBusy();
      Tell(u"unexpect", 3);
      return 0;
    }
    // The first photo loaded fixes the size; without memory for the sums nothing is said.
    if (k == 0 && !average.Begin(photo.width, photo.height)) {
      photo.Free();
      HideBusy();
      return 0;
    }
    (void)average.Add(photo, transforms[(size_t)k]);
    photo.Free();
    // Loading and adding fill the bar to 90: three shots show 30, 60 and 90.
    SetBusyPercent(90 * (k + 1) / count);
  }
  HideBusy();
  // One shot alone is no average, so the merge is given up here.
  if (average.Contributed() < 2) {
    Tell(u"Cannotalign", 3);
    return 0;
  }
  auto layer = std::make_unique<CQWLayer>();
  // Read before Finish, which resets both to 0.
  const int32_t w = average.Width(), h = average.Height();
  if (!average.Finish(&layer->pixels)) return 0;
  Tell(u"Sharpensuggest", 0);
  layer->floating = 0;
  CopyStringCut(layer->name, 32, photos[0]->name.c_str());
  CQWDoc document;
  document.width = w;
  document.height = h;
  document.layers.push_back(std::move(layer));
  document.currentLayer = 0;
  document.changed = 0;
  // The result is named after the first photo in the list, whereas MergeHdr uses the reference
  // photo.
  CopyStringCut(document.path, kDocPathUnits, MergeResultName(photos[0]->path, Text(u"merge")).c_str());
  OpenMergedDocument(document);
  return 1;
}

void CSAlbumPage::MergeHdr() {
  std::vector<std::unique_ptr<MergePhoto>> photos;
  if (!CollectMergePhotos(kMergeHdr, &photos)) return;
  const int32_t count = (int32_t)photos.size();
  if (count != 2 && count != 3) {
    Tell(u"2or3photo", 3);
    return;
  }
  // Room for three, which the check of |count| above guarantees is enough.
  uint8_t brightness[3] = {};
  for (int32_t i = 0; i < count; ++i) brightness[i] = photos[(size_t)i]->brightness;
  const int32_t reference = HdrReferenceIndex(brightness, count);
  ImageBGRA8 picture;
  if (!LoadMergeReference(*photos[(size_t)reference], &picture)) return;
  // The answer picks the alignment values: both sets tolerate brightness differences, but only the
  // tripod set marks the shots as nearly aligned.
  const bool tripod = AppShowMessage(Text(u"tripodused"), 1, 5) == 6;
  std::vector<AlignTransform> transforms;
  const int aligned = AlignToReference(photos, reference, picture, tripod ? kAlignHdrTripod : kAlignHdrHandHeld,
                                       u"Cannotalign", &transforms);
  // Released before the dialog takes in its photos, which it gets by path.
  picture.Free();
  if (!aligned) return;
  CHDRDialog dialog;
  RECT rect{};
  if (!dialog.Create(kHDRTemplate, &rect)) {
    dialog.Destroy(0);
    Tell(u"unexpect", 3);
    return;
  }
  ShowBusy();
  for (int32_t i = 0; i < count; ++i) {
    const MergePhoto& p = *photos[(size_t)i];
    // Photo, brightness and transform must come from the same index. If one photo fails, the
    // dialog is destroyed without being shown.
    if (!dialog.AddPhoto(p.path.c_str(), p.name.c_str(), p.brightness, transforms[(size_t)i])) {
      HideBusy();
      dialog.Destroy(0);
      Tell(u"unexpect", 3);
      return;
    }
  }
  HideBusy();
  if (RunMergeDialog(dialog) != 1) return;
  // A reference into the dialog, so the document has to be opened while |dialog| is still in
  // scope.
  CQWDoc& document = dialog.Document();
  CopyStringCut(document.path, kDocPathUnits,
                MergeResultName(photos[(size_t)reference]->path, Text(u"merge")).c_str());
  OpenMergedDocument(document);
}

void CSAlbumPage::MakeStereoPair() {
  std::vector<std::unique_ptr<MergePhoto>> photos;
  if (!CollectMergePhotos(kMergeStereo, &photos)) return;
  if (photos.size() != 2) {
    Tell(u"leftright", 3);
    return;
  }
  C3DMergeDlg dialog;
  RECT rect{};
  if (!dialog.Create(kMerge3DTemplate, &rect)) {
    dialog.Destroy(0);
    Tell(u"unexpect", 3);
    return;
  }
  ShowBusy();
  // No alignment is computed here; the first selected photo is passed first and the second one
  // second. The dialog's result is not used afterwards, and no document is opened from this
  // method.
  const int loaded = dialog.LoadPair(photos[0]->path.c_str(), photos[1]->path.c_str());
  HideBusy();
  if (!loaded) {
    dialog.Destroy(0);
    Tell(u"unexpect", 3);
    return;
  }
  (void)RunMergeDialog(dialog);
}
