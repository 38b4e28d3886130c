/*
 * Builds a tree of folders under one invisible root and reads it from disk a level at a time.
 * BuildFolderRoots makes the top entries and lists them; deeper levels are filled as
 * FindNodeForPath walks down through nodes without children. A node stores just its own piece of
 * the path, so a full path is put together by climbing the parent links, and a sub-folder's parent
 * must be set before it is listed. To find a folder, FindRootForPath picks the top entry and
 * FindNodeForPath descends from it, both comparing through FolderNodeMatches.
 */
#include "ui/controls/FolderTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/ImageCodec.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

// A null or short list gives a null icon, not an error. A negative |cell| is not checked here, so
// the caller must rule it out, as MakeDriveNode does. Nodes keep the list's own pointer, not a
// copy of the picture.
ImageBGRA8* IconCell(const ImageList* icons, int cell) {
  return icons && cell < icons->Count() ? (*icons)[cell] : nullptr;
}

// Folds A to Z only; other letters compare by their code units. A name comes before a longer one
// that starts with it. Names equal after folding fall back to the raw order, so "A1" comes before
// "a1" whichever was read first.
bool LessNoCase(const std::u16string& a, const std::u16string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = (char16_t)(x + 32);
    if (y >= u'A' && y <= u'Z') y = (char16_t)(y + 32);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // names differing only in case keep a fixed order
}

// 127 units pass unchanged; 128 become 125 plus two dots, so the result never exceeds 127.
std::u16string DisplayName(const std::u16string& name) {
  if (name.size() <= kFolderNameMax) return name;
  return name.substr(0, kFolderNameKeep) + u"..";
}

CFolderNode* AppendRoot(CFolderNode* root, int32_t kind, const std::u16string& path, const std::u16string& text,
                        ImageBGRA8* icon) {
  auto* node = new (std::nothrow) CFolderNode;
  if (!node) return nullptr;
  node->m_kind = kind;
  node->m_path = path;
  // Sub-folder names are appended straight to this path: without the slash, "/home/u" and "Pics/"
  // would join as "/home/uPics/".
  if (node->m_path.empty() || node->m_path.back() != u'/') node->m_path.push_back(u'/');
  node->SetText(text.c_str());
  node->m_icon = icon;
  node->m_parent = root;
  node->m_checkMark = root->m_checkMark;
  root->m_children.push_back(node);
  return node;
}

}  // namespace

CFolderNode::~CFolderNode() { m_path.clear(); }

void CFolderNode::Clear() {
  CTreeNode::Clear();
  m_kind = 0;
  m_path.clear();
  m_path.shrink_to_fit();
}

// With capacity 4 the path "/a/b/" is cut to "/a/" and the result is buffer + 3. A capacity of 0
// writes nothing, not even the terminator, so the returned pointer must not be read then.
char16_t* CFolderNode::GetFullPath(char16_t* buffer, size_t capacity) const {
  const std::u16string full = FullPath();
  if (capacity == 0) return buffer;
  const size_t n = std::min(full.size(), capacity - 1);
  std::memcpy(buffer, full.data(), n * sizeof(char16_t));
  buffer[n] = 0;
  return buffer + n;
}

// Collects the nodes from this one upwards, then joins them in reverse: "2020/" under "Pics/"
// under "/home/u/" gives "/home/u/Pics/2020/".
std::u16string CFolderNode::FullPath() const {
  std::vector<const CFolderNode*> chain;
  for (const CFolderNode* n = this; n; n = n->FolderParent()) {
    if (n->m_path.empty() && !n->m_parent) break;  // the invisible root holds no path
    chain.push_back(n);
  }
  std::u16string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += (*it)->m_path;
  return out;
}

// "Pics/" gives "Pics", while "/" stays as it is instead of becoming empty. For a top entry the
// result is its whole folder path.
std::u16string CFolderNode::Name() const {
  std::u16string n = m_path;
  if (n.size() > 1 && n.back() == u'/') n.pop_back();
  return n;
}

int ReadFolderItems(const std::u16string& folder, std::vector<FolderListItem>& out) {
  out.clear();
  const std::string sys = platform::ToSystemPath(folder);
  // The entries are looked up relative to this descriptor, so they come from the directory opened
  // here even if it is renamed meanwhile. An empty path reads the current directory.
  const int fd = ::open(sys.empty() ? "." : sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  DIR* d = ::fdopendir(fd);
  // On success the stream takes over the descriptor and closedir closes it; on failure it still
  // has to be closed here.
  if (!d) {
    ::close(fd);
    return 0;
  }
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    // A link whose target is gone fails the stat below and is left out, as is an entry deleted
    // since readdir returned it.
    struct stat st;
    // Follows links; never opens the entry, so a pipe cannot block.
    if (::fstatat(fd, e->d_name, &st, 0) != 0) continue;
    FolderListItem item;
    if (S_ISDIR(st.st_mode)) item.isDirectory = true;
    else if (!S_ISREG(st.st_mode)) continue;
    item.name = platform::FromSystemPath(e->d_name);
    item.modified = (int64_t)st.st_mtim.tv_sec;
    out.push_back(std::move(item));
  }
  ::closedir(d);
  // readdir promises no order, so the order of the tree comes from this sort.
  std::sort(out.begin(), out.end(), [](const FolderListItem& a, const FolderListItem& b) { return LessNoCase(a.name, b.name); });
  return 1;
}

int IsExistingFolder(const std::u16string& path) {
  if (path.empty()) return 0;
  struct stat st;
  return ::stat(platform::ToSystemPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// Nothing is checked here: special folders that do not exist are dropped later by
// BuildFolderRoots.
FolderRootSource MachineFolderRoots(const std::u16string& desktopText, const std::u16string& documentsText,
                                    const std::u16string& picturesText,
                                    std::vector<std::pair<std::u16string, std::u16string>> favourites) {
  FolderRootSource s;
  s.specials.emplace_back(desktopText, platform::UserDirectory(platform::UserFolder::Desktop));
  s.specials.emplace_back(documentsText, platform::UserDirectory(platform::UserFolder::Documents));
  s.specials.emplace_back(picturesText, platform::UserDirectory(platform::UserFolder::Pictures));
  s.favourites = std::move(favourites);
  s.mounts = platform::ListMounts();
  return s;
}

// The caller gets an unlinked node and must set its parent and check mark. A network mount goes
// without an icon, as |cell| stays -1 for it.
CFolderNode* MakeDriveNode(const platform::MountInfo& mount, const ImageList* icons) {
  auto* node = new (std::nothrow) CFolderNode;
  if (!node) return nullptr;
  node->m_kind = mount.kind;
  node->m_path = platform::MountRootFolder(mount);
  node->SetText(platform::MountDisplayName(mount).c_str());
  int cell = -1;
  if (mount.kind == kFolderKindRemovable) cell = kFolderIconRemovable;
  else if (mount.kind == kFolderKindFixed || mount.kind == kFolderKindMemory) cell = kFolderIconFixed;
  else if (mount.kind == kFolderKindOptical) cell = kFolderIconOptical;
  node->m_icon = cell >= 0 ? IconCell(icons, cell) : nullptr;
  return node;
}

void BuildFolderRoots(CFolderNode* root, const ImageList* icons, int fixedOnly, const FolderRootSource& source) {
  root->DeleteChildren();
  if (!fixedOnly) {
    for (const auto& [text, folder] : source.specials) {
      if (!IsExistingFolder(folder)) continue;
      if (CFolderNode* n = AppendRoot(root, kFolderKindFolder, folder, text, IconCell(icons, kFolderIconFolder)))
        ListFolderNode(n, icons);
    }
    // Unlike a special folder, a favourite is skipped just for an empty path; one that cannot be
    // read stays as an entry without children.
    for (const auto& [name, folder] : source.favourites) {
      if (folder.empty()) continue;
      if (CFolderNode* n = AppendRoot(root, kFolderKindFolder, folder, name, IconCell(icons, kFolderIconFolder)))
        ListFolderNode(n, icons);
    }
  }
  for (const platform::MountInfo& m : source.mounts) {
    if (fixedOnly && m.kind != kFolderKindFixed) continue;
    CFolderNode* n = MakeDriveNode(m, icons);
    if (!n) continue;
    n->m_parent = root;
    // Set before the listing, because ListFolderNode copies the mark into the children it makes.
    n->m_checkMark = root->m_checkMark;
    root->m_children.push_back(n);
    ListFolderNode(n, icons);
  }
}

// Pointers to the earlier children must not be used after this call. A folder that cannot be read
// ends with no children and an image count of 0, and is marked listed all the same.
void ListFolderNode(CFolderNode* node, const ImageList* icons) {
  node->DeleteChildren();
  node->m_imageCount = 0;
  std::vector<FolderListItem> items;
  if (ReadFolderItems(node->FullPath(), items)) {
    for (const FolderListItem& item : items) {
      if (item.isDirectory) {
        if (item.name.empty() || item.name[0] == u'.') continue;
        auto* child = new (std::nothrow) CFolderNode;
        if (!child) break;
        child->m_kind = kFolderKindFolder;
        child->m_path = item.name + u"/";
        child->SetText(DisplayName(item.name).c_str());
        child->m_icon = IconCell(icons, kFolderIconFolder);
        child->m_parent = node;
        child->m_checkMark = node->m_checkMark;
        node->m_children.push_back(child);
      } else if (GetImageFileType(item.name.c_str()) != kImageFileOther) {
        node->m_imageCount++;
        // A drive entry keeps its drive icon even when it holds pictures.
        if (node->m_kind == kFolderKindFolder) node->m_icon = IconCell(icons, kFolderIconPictures);
      }
    }
  }
  node->m_listed = 1;
}

// "/a/b/" matches "/a/b/c" by prefix and "/a/b" by the second test, but not "/a/bc": the final
// slash keeps a sibling with a longer name out.
int FolderNodeMatches(const std::u16string& fullPath, const std::u16string& path) {
  if (fullPath.empty()) return 0;
  if (path.compare(0, fullPath.size(), fullPath) == 0 && path.size() >= fullPath.size()) return 1;
  return fullPath.back() == u'/' && path.size() + 1 == fullPath.size() &&
                 fullPath.compare(0, path.size(), path) == 0
             ? 1
             : 0;
}

// A folder entry wins at once, even over a drive with a longer path. With the drives "/" and
// "/media/x/", the path "/media/x/p" matches both and goes to the second, 9 units against 1.
CFolderNode* FindRootForPath(CFolderNode* root, const std::u16string& path) {
  CFolderNode* bestDrive = nullptr;
  size_t bestLength = 0;
  for (size_t i = 0; i < root->m_children.size(); i++) {
    CFolderNode* r = root->Child(i);
    const std::u16string full = r->FullPath();
    if (!FolderNodeMatches(full, path)) continue;
    if (r->m_kind == kFolderKindFolder) return r;
    // Mounts nest: the longest mount point holding the path is its drive.
    if (!bestDrive || full.size() > bestLength) {
      bestDrive = r;
      bestLength = full.size();
    }
  }
  return bestDrive;
}

// |node| itself is not compared, so it must lie above the wanted folder. A node that already has
// children is not read again; folders created since then are not found until it is relisted.
CFolderNode* FindNodeForPath(CFolderNode* node, const std::u16string& path, const ImageList* icons) {
  for (int depth = 0; depth < 4096; depth++) {
    if (node->m_children.empty()) ListFolderNode(node, icons);
    CFolderNode* next = nullptr;
    for (size_t i = 0; i < node->m_children.size() && !next; i++)
      if (FolderNodeMatches(node->Child(i)->FullPath(), path)) next = node->Child(i);
    if (!next) return nullptr;
    // A match at least as long as |path| is the folder itself: "/a/b/" has 5 units against 4 for
    // "/a/b". A shorter match is an ancestor, and the descent goes on from there.
    if (next->FullPath().size() >= path.size()) {
      if (next->m_children.empty()) ListFolderNode(next, icons);
      return next;
    }
    node = next;
  }
  return nullptr;
}

// Empty or relative paths give 0, and so does a path that no mount in the list holds.
int BothOnFixedDrives(const std::u16string& a, const std::u16string& b, const std::vector<platform::MountInfo>& mounts) {
  if (a.empty() || b.empty() || a[0] != u'/' || b[0] != u'/') return 0;
  const int ma = platform::FindMountFor(mounts, a), mb = platform::FindMountFor(mounts, b);
  return ma >= 0 && mb >= 0 && mounts[(size_t)ma].kind == kFolderKindFixed && mounts[(size_t)mb].kind == kFolderKindFixed
             ? 1
             : 0;
}

// Reads the mounts on each call; to test many pairs, read the list once and use the other
// overload.
int BothOnFixedDrives(const std::u16string& a, const std::u16string& b) {
  return BothOnFixedDrives(a, b, platform::ListMounts());
}
