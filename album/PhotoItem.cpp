/*
 * Pairs the summary's Init with FreeStrings over an item's lifetime.
 */
#include "album/PhotoItem.h"

CPhotoItem::CPhotoItem() { m_summary.Init(); }

CPhotoItem::~CPhotoItem() { m_summary.FreeStrings(); }
