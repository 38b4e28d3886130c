// The folder hierarchy of the album and of the search-scope tree: nodes that hold only their
// own folder name, listed lazily one level at a time under fixed roots (the user's special
// folders, favourites and the mounted drives).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/ImageBuffer.h"
#include "platform/Mounts.h"
#include "ui/controls/TreeNode.h"

// Node kinds: 1 a folder; a drive root carries its drive kind (2 removable, 3 fixed,
// 4 network, 5 optical, 6 memory).
constexpr int32_t kFolderKindFolder = 1;
constexpr int32_t kFolderKindRemovable = 2;
constexpr int32_t kFolderKindFixed = 3;
constexpr int32_t kFolderKindNetwork = 4;
constexpr int32_t kFolderKindOptical = 5;
constexpr int32_t kFolderKindMemory = 6;

// Cells of foldertree.png (16 pixels wide).
constexpr int kFolderIconCell = 16;
constexpr int kFolderIconFixed = 0;
constexpr int kFolderIconOptical = 1;
constexpr int kFolderIconRemovable = 3;
constexpr int kFolderIconFolder = 4;
constexpr int kFolderIconPictures = 5;
constexpr int kFolderIconCollapsed = 6;
constexpr int kFolderIconExpanded = 7;

// Display names longer than this keep kFolderNameKeep units and get "..".
constexpr size_t kFolderNameMax = 127;
constexpr size_t kFolderNameKeep = 125;

class CFolderNode : public CTreeNode {
 public:
  CFolderNode() = default;
  ~CFolderNode() override;
  // The tree node's clear, then kind 0 and the path freed.
  void Clear() override;

  // The concatenated paths from the root down, cut to |capacity| units with its terminator;
  // the pointer to the terminating zero.
  char16_t* GetFullPath(char16_t* buffer, size_t capacity) const;
  std::u16string FullPath() const;
  // The folder's own name: the path without its final '/'.
  std::u16string Name() const;
  CFolderNode* FolderParent() const { return static_cast<CFolderNode*>(m_parent); }
  CFolderNode* Child(size_t i) const { return static_cast<CFolderNode*>(m_children[i]); }

  int32_t m_kind = 0;
  int32_t m_listed = 0;
  int32_t m_imageCount = 0;
  std::u16string m_path;  // roots: the whole folder ending in '/'; others: "name/"
  int32_t m_checkMark = 0;
};

// One entry of a folder as the album lists it. Only directories and regular files are
// reported (a pipe or a device named like a photo is left out, as nothing may block on it).
struct FolderListItem {
  std::u16string name;
  bool isDirectory = false;
  int64_t modified = 0;  // seconds since 1970 UTC
};
// Lists |folder| (ending in '/') without "." and "..", links followed, names sorted without
// regard to case. 1, or 0 when the folder cannot be read (|out| then empty).
int ReadFolderItems(const std::u16string& folder, std::vector<FolderListItem>& out);
// 1 when the first entry of |path| exists and is a directory.
int IsExistingFolder(const std::u16string& path);

// Where the roots come from: the special folders (display text, folder) in order, the
// favourites (name, folder) and the mounts.
struct FolderRootSource {
  std::vector<std::pair<std::u16string, std::u16string>> specials;
  std::vector<std::pair<std::u16string, std::u16string>> favourites;
  std::vector<platform::MountInfo> mounts;
};
// The special folders, favourites and drives of the machine as |source| names them: the
// texts are given by the caller, the mounts read now.
FolderRootSource MachineFolderRoots(const std::u16string& desktopText, const std::u16string& documentsText,
                                    const std::u16string& picturesText,
                                    std::vector<std::pair<std::u16string, std::u16string>> favourites);

// Releases the root's children and builds the roots: unless |fixedOnly|, each special folder
// that exists and each favourite (kind 1, icon 4), then each mount (only fixed ones with
// |fixedOnly|), each listed. |icons| may be null or short: nodes then go without icons.
void BuildFolderRoots(CFolderNode* root, const ImageList* icons, int fixedOnly, const FolderRootSource& source);
// A drive root for |mount|: kind, folder, display text and icon. Null when out of memory.
CFolderNode* MakeDriveNode(const platform::MountInfo& mount, const ImageList* icons);
// Lists one level: the children are replaced by the folder's sub-folders (names starting
// with "." are hidden), the image count is the number of files of a known type (a folder
// holding any gets icon 5), and the node is marked listed.
void ListFolderNode(CFolderNode* node, const ImageList* icons);

// 1 when |path| lies in the node's folder: its full path prefixes |path|, or |path| equals
// it without the final '/'. Exact comparison.
int FolderNodeMatches(const std::u16string& fullPath, const std::u16string& path);
// The root for |path|: the first folder root (kind 1) that matches, else the drive root of
// the longest matching folder. Null when none matches.
CFolderNode* FindRootForPath(CFolderNode* root, const std::u16string& path);
// Descends from |root| to the node of |path|, listing nodes without children on the way.
// Null when a level has no matching child.
CFolderNode* FindNodeForPath(CFolderNode* root, const std::u16string& path, const ImageList* icons);

// 1 when both paths lie on fixed drives (mounts of kind 3), the same one or not.
int BothOnFixedDrives(const std::u16string& a, const std::u16string& b, const std::vector<platform::MountInfo>& mounts);
int BothOnFixedDrives(const std::u16string& a, const std::u16string& b);
