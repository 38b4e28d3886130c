/*
 * Grows, empties, copies and rescales a list of BGRA images held by owning pointers. Both copy
 * methods add their entries through AppendNew, and Clear frees and deletes them. Scaling replaces
 * the pixels of each entry in place.
 */
#include <new>

#include "core/ImageBuffer.h"

ImageBGRA8* ImageList::AppendNew() {
  auto* img = new (std::nothrow) ImageBGRA8;
  if (!img) return nullptr;
  try {
    m_images.push_back(img);
  } catch (...) {
    // The vector could not grow and never took the pointer, so without this delete the image would
    // leak.
    delete img;
    return nullptr;
  }
  return img;
}

void ImageList::Clear() {
  for (ImageBGRA8* img : m_images) {
    img->Free();
    delete img;
  }
  m_images.clear();
}

void ImageList::Free() {
  Clear();
  m_images.shrink_to_fit();
}

int ImageList::AppendCopies(const ImageList* other) {
  // Appending the list to itself would grow the vector while the loop walks it.
  if (!other || other == this) return 0;
  for (ImageBGRA8* img : other->m_images) {
    ImageBGRA8* copy = AppendNew();
    if (!copy) return 0;
    if (!img->IsEmpty() && !copy->CopyFrom(img)) return 0;  // an empty cell stays empty
  }
  return 1;
}

int ImageList::AppendCopy(const ImageBGRA8* image) {
  ImageBGRA8 copy;
  // Copied before AppendNew, so a failed copy adds no entry.
  if (image && !image->IsEmpty() && !copy.CopyFrom(image)) return 0;
  ImageBGRA8* img = AppendNew();
  if (!img) {
    copy.Free();
    return 0;
  }
  *img = copy;
  return 1;
}

int ImageList::ScaleToWidth(int width, int first, int last) {
  if (width <= 0) return 0;
  if (last < 0 || last > Count()) last = Count();
  if (first < 0) first = 0;
  for (int i = first; i < last; ++i) {
    ImageBGRA8* img = m_images[i];
    if (img->IsEmpty()) continue;  // nothing to scale
    // Keeps the proportions: 4000 x 3000 at width 800 gives 800 * 3000 / 4000 = 600.
    const int32_t h = (int32_t)((int64_t)width * img->height / img->width);
    ImageBGRA8 scaled;
    if (!img->ResampleTo(&scaled, width, h, 2)) return 0;
    const int ok = img->CopyFrom(&scaled);
    scaled.Free();
    if (!ok) return 0;
  }
  return 1;
}
