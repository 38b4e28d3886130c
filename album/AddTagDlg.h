// Tags: the tag dialog, which edits one photo's whole tag list and writes it into the file, and
// tagging by drop, which adds a tag node's tag to each dropped JPEG file. Both replace the
// photo's index record with one built from the written file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "album/PhotoIndex.h"
#include "core/ImageBuffer.h"
#include "ui/dialogs/DialogSprite.h"

class CFlatSimpleList;
class CSearchNode;
class CTreeNode;

constexpr int32_t kAddTagTemplate = 135;
constexpr int32_t kTagKnownListId = 1013;
constexpr int32_t kTagKnownLabelId = 1012;
constexpr int32_t kTagAddKnownId = 1015;
constexpr int32_t kTagPhotoListId = 1018;
constexpr int32_t kTagPhotoLabelId = 1019;
constexpr int32_t kTagRemoveId = 1020;
constexpr int32_t kTagNewLabelId = 1016;
constexpr int32_t kTagNewEditId = 1014;
constexpr int32_t kTagAddNewId = 1017;
constexpr int kTagNewMax = 30;
constexpr size_t kTagTextMax = 255;

// Replaces the index record of |path| with one built from the file now: every live record of
// the path goes dead and the new one is appended. 0 when the record cannot be built (the
// index unchanged).
int ReplacePhotoIndexRecord(const std::u16string& path);
// 1 when the keyword text holds |tag| as a whole word, in any case.
int HasKeyword(std::u16string_view keywords, std::u16string_view tag);

class CAddTagDlg : public CDialogSprite {
 public:
  CAddTagDlg();
  ~CAddTagDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnOK() override;
  void Destroy(int flag) override;

  void LoadPhotoTags();
  void LoadKnownTags();
  void UpdateButtons();
  void FillLists();
  // Adds a tag to the photo's list; 0 for a text with a blank (told) or a tag it has already.
  int AddTag(const std::u16string& text);
  void RemoveTag();
  // Joins the tags, writes them into the file and replaces the index record. 1, or 0 after
  // telling why.
  int WriteTags();
  // Tells the user (tests listen here).
  virtual void Tell(const std::u16string& text);

  ImageList m_arrowIcons;
  std::vector<TagText> m_knownTags;
  std::vector<TagText> m_photoTags;
  CFlatSimpleList* m_pKnownList = nullptr;
  CFlatSimpleList* m_pPhotoTagList = nullptr;
  const char16_t* m_pszPath = nullptr;   // not owned
  CTreeNode* m_pTagRoot = nullptr;       // not owned
  std::u16string m_pszNewTag;
};
