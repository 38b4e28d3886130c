#include "album/AlbumPhotoList.h"

#include "app/QuorvaneDlg.h"
#include "app/Registry.h"
#include "platform/Sync.h"
#include "ui/controls/Menu.h"
#include "ui/host/RenderWindow.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

CSAlbumPhotoList::CSAlbumPhotoList(CMessageSprite* page) : m_page(page) {}

CSAlbumPhotoList::~CSAlbumPhotoList() {
  DetachFromParentNow();
  platform::CriticalLock g(m_lock);
  m_cornerPicture.Free();
}

int CSAlbumPhotoList::OnCreate() {
  if (!CSPhotoList::OnCreate()) return 0;
  const std::u16string file = std::u16string(GetSkinRenderer().SkinFolder()) + u"camera.png";
  return m_cornerPicture.LoadFile(file.c_str());
}

void CSAlbumPhotoList::ClearBackground() {
  CSPhotoList::ClearBackground();
  if (m_cornerPicture.IsEmpty()) return;
  BlendImage(m_canvas, m_cornerPicture, m_canvas.width - m_cornerPicture.width,
             m_canvas.height - m_cornerPicture.height, 0, nullptr, 256);
}

int32_t CSAlbumPhotoList::CountSelectedPhotos() {
  platform::CriticalLock g(m_lock);
  int32_t n = 0;
  for (CListItem* item : m_items)
    if (item->m_selected && static_cast<CPhotoItem*>(item)->m_type >= 0) n++;
  return n;
}

void CSAlbumPhotoList::OnLButtonDblClk(POINT pt, uint32_t flags) {
  if (!ChildFromPoint(pt) && !OverScrollBar(pt)) {
    const uint32_t forEdit = ReadRegDword(u"Editor", u"DbClickForEdit", 0);
    const int32_t hit = HitTest(pt);
    int32_t firstType = 0;
    bool anySelected;
    {
      platform::CriticalLock g(m_lock);
      const int32_t first = GetFirstSelected();
      anySelected = first >= 0;
      if (anySelected) firstType = static_cast<CPhotoItem*>(m_items[(size_t)first])->m_type;
    }
    if (forEdit && anySelected && firstType >= 0) {
      // Through the command, so that several photos go to the batch dialog.
      PostSpriteMessage(this, SM_MENU_COMMAND, kAlbumCommandEdit, 0, this);
    } else if ((anySelected && firstType == kPhotoItemFolder) || !forEdit) {
      NotifyParent(SM_ITEM_ACTIVATED, hit, Item(hit));
    }
  }
  if (!(flags & MOUSE_FLAG_CAPTURED)) CMoveOverSprite::OnLButtonDblClk(pt, flags);
}

void CSAlbumPhotoList::EditSelected() {
  std::u16string path;
  {
    platform::CriticalLock g(m_lock);
    const int32_t first = GetFirstSelected();
    if (first < 0) return;
    auto* item = static_cast<CPhotoItem*>(m_items[(size_t)first]);
    if (item->m_type < 0) return;
    path = item->m_path;
  }
  if (auto* main = dynamic_cast<CQuorvaneDlg*>(g_mainWindow.load()))
    main->OpenInEditorPage(path.c_str(), kOpenPhoto, nullptr, kActionUsual);
}

int CSAlbumPhotoList::OnNotify(const SpriteMessage& msg) {
  // The batch dialog for several photos comes with the photo commands.
  if (msg.id == SM_MENU_COMMAND && msg.wParam == (uint64_t)kAlbumCommandEdit && CountSelectedPhotos() <= 1)
    EditSelected();
  return CSPhotoList::OnNotify(msg);
}

int32_t CSAlbumPhotoList::CollectPhotoPaths(int32_t index, std::vector<std::u16string>* paths) {
  if (!paths) return -1;
  paths->clear();
  int32_t current = -1;
  platform::CriticalLock g(m_lock);
  for (size_t i = 0; i < m_items.size(); i++) {
    auto* item = static_cast<CPhotoItem*>(m_items[i]);
    if (item->m_type < 0) continue;
    if ((int32_t)i == index) current = (int32_t)paths->size();
    paths->emplace_back(item->m_path);
  }
  return current;
}
