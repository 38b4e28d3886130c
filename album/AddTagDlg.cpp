/*
 * Adds tags to photos in two ways and keeps the photo index in step with the files. A drop on a
 * tag node runs through TagDroppedFiles to TagFilesWithNode, which adds the node's one tag to each
 * JPEG. The dialog works on m_photoTags: its buttons change that vector, FillLists shows it, and
 * nothing reaches the file before OnOK calls WriteTags. After a successful write both ways call
 * ReplacePhotoIndexRecord, which reads the file again, so the write has to come first.
 */
#include "album/AddTagDlg.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "album/PhotoScanThread.h"
#include "album/SearchCondition.h"
#include "album/SearchPage.h"
#include "app/AppResources.h"
#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/Tree.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/host/RenderWindow.h"
#include "ui/skin/SkinRenderer.h"

namespace {

const char16_t* Str(const char16_t* key) {
  const char16_t* s = LookupString(key);
  return s ? s : key;
}

// The view need not end in a null, so it is copied into a string before CopyStringCut reads it.
// Longer texts are cut to fit the 32 units.
TagText MakeTag(std::u16string_view text) {
  TagText t{};
  const std::u16string s(text);
  CopyStringCut(t.text, 32, s.c_str());
  return t;
}

// Accepts null, so callers can pass the result of GetControl directly. A disabled button takes no
// input and is drawn at alpha 100 of 255.
void EnableButton(CDialogControl* b, int on) {
  if (!b) return;
  b->m_acceptsInput = on ? 1 : 0;
  b->m_alpha = on ? 255 : 100;
  b->m_fullRedraw = 1;
  b->InvalidateRect(RECT{}, 1);
}

}  // namespace

// Compares word by word between blanks: "sea Beach" holds "beach", while "Beachball" does not. An
// empty tag, or one with a blank in it, never matches.
int HasKeyword(std::u16string_view keywords, std::u16string_view tag) {
  size_t i = 0;
  while (i < keywords.size()) {
    while (i < keywords.size() && keywords[i] == u' ') i++;
    const size_t start = i;
    while (i < keywords.size() && keywords[i] != u' ') i++;
    if (i > start && platform::EqualsNoCase(keywords.substr(start, i - start), tag)) return 1;
  }
  return 0;
}

int ReplacePhotoIndexRecord(const std::u16string& path) {
  std::vector<uint8_t> record(kPhotoIndexRecordMax);
  // The record is built before the lock is taken, so reading the file does not hold up other users
  // of the index, and a failure leaves the old record live.
  if (!BuildPhotoIndexRecord(path, record.data())) return 0;
  std::lock_guard<platform::CriticalSection> lock(PhotoIndexLock());
  const uint32_t hash = HashPath(path);
  std::vector<uint32_t> live;
  WalkPhotoIndex([&](uint32_t offset, const PhotoIndexRecord& r) {
    // The hash sorts out most records cheaply. Different paths can share a hash, so the length in
    // bytes (two per UTF-16 unit) and the bytes themselves decide, with case counting.
    if (r.IsLive() && r.Hash() == hash && r.PathBytes() == path.size() * 2 &&
        std::memcmp(r.Tail(), path.data(), path.size() * 2) == 0)
      live.push_back(offset);
    return true;
  });
  // Old records are marked dead after the walk is over. The same lock covers this and the append,
  // so no other holder of it finds the path between two records.
  for (uint32_t offset : live) PhotoIndex.At(offset)->SetLive(0);
  return AppendPhotoIndexRecord(record.data());
}

// ---------------------------------------------------------------------------------------
// Tagging by drop

std::vector<std::u16string> TagFilesWithNode(const CSearchNode* node, const std::vector<std::u16string>& files) {
  // One text for each thing to tell the user; an empty list means there is nothing to report.
  std::vector<std::u16string> messages;
  if (!node || !node->m_bTagTarget) return messages;
  TagText words[kKeywordListMax];
  const char16_t* tags = node->m_condition.tags;
  // The node must stand for exactly one tag. None or several give a failure message before any
  // file is touched.
  if (SplitKeywords(std::u16string_view(tags, std::find(tags, tags + kConditionTagUnits, u'\0') - tags), words) != 1) {
    messages.push_back(Str(u"AddTagFailed"));
    return messages;
  }
  const std::u16string tag = words[0].text;
  bool skipped = false;
  for (const std::u16string& path : files) {
    if (GetImageFileType(path.c_str()) != kImageFileJpeg) {
      // Files of other types are passed over and share a single message at the end, however many
      // there are.
      skipped = true;
      continue;
    }
    ImageInfo info;
    info.Init();
    const int read = info.ReadFile(path.c_str());
    // Looked up before Release, while the keywords read from the file are still held.
    const bool tagged = read && HasKeyword(info.keywords, tag);
    info.Release();
    if (tagged) continue;  // already carries the tag: nothing to write
    // The first file that cannot be read or written ends the run. Files done before it keep their
    // new tag and index record, and those after it are not tried.
    if (!read || !info.AddKeyword(path.c_str(), tag.c_str())) {
      info.Release();
      char16_t text[1024];
      CopyStringCut(text, 1024, (std::u16string(Str(u"AddTagFailed")) + path).c_str());
      messages.push_back(text);
      return messages;
    }
    info.Release();
    ReplacePhotoIndexRecord(path);
  }
  if (skipped) messages.push_back(Str(u"Cannotaddtag"));
  return messages;
}

// Checks the row and the node first, so that a drop on anything but a tag node does not show the
// busy sign.
void CSSearchTree::TagDroppedFiles(int32_t row, const std::vector<std::u16string>& files) {
  if (row < 0 || row >= RowCount()) return;
  auto* node = static_cast<CSearchNode*>(Row(row).node);
  if (!node || !node->m_bTagTarget) return;
  auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
  if (window) {
    RECT r{};
    window->ShowBusy(&r);
  }
  const std::vector<std::u16string> messages = TagFilesWithNode(node, files);
  // Each replacement leaves dead records behind. They are cleared out here only once the photo
  // scan has ended.
  if (PhotoScanState() == kScanEnded) CompactPhotoIndex();
  // The busy sign goes before the messages are shown.
  if (window) window->HideBusy();
  for (const std::u16string& m : messages) ShowMessage(m.c_str(), 3, 4);
}

// ---------------------------------------------------------------------------------------
// The dialog

CAddTagDlg::CAddTagDlg() = default;

CAddTagDlg::~CAddTagDlg() { m_arrowIcons.Free(); }

int CAddTagDlg::OnInitDialog() {
  m_arrowIcons.Free();
  const std::u16string skin = GetSkinRenderer().SkinFolder();
  // The buttons below use cells 1 and 2, so the strip must hold at least three.
  if (!m_arrowIcons.LoadStrip((skin + u"arrow.png").c_str(), 16) || m_arrowIcons.Count() < 3) return 0;
  const struct {
    int32_t id;
    int cell;
  } pictures[] = {{kTagAddKnownId, 2}, {kTagAddNewId, 1}};
  for (const auto& p : pictures)
    if (auto* b = dynamic_cast<CSButton*>(GetControl(p.id))) {
      // The button's lock is held while its picture is exchanged.
      std::lock_guard<std::recursive_mutex> g(b->Lock());
      if (!b->m_picture.CopyFrom(m_arrowIcons[p.cell])) return 0;
      b->m_fullRedraw = 1;
    }
  if (auto* b = dynamic_cast<CSButton*>(GetControl(kTagRemoveId))) b->SetImage(u"close.png");
  if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kTagNewEditId))) edit->m_maxLength = kTagNewMax;
  BindControl(kTagNewEditId, &m_pszNewTag);
  m_pKnownList = dynamic_cast<CFlatSimpleList*>(GetControl(kTagKnownListId));
  m_pPhotoTagList = dynamic_cast<CFlatSimpleList*>(GetControl(kTagPhotoListId));
  // The vectors are loaded before FillLists copies them into the two list controls.
  LoadPhotoTags();
  LoadKnownTags();
  UpdateButtons();
  FillLists();
  LayoutOkCancel();
  return 1;
}

// Without a path, or when the file cannot be read or has no keywords, the list stays empty.
void CAddTagDlg::LoadPhotoTags() {
  m_photoTags.clear();
  if (!m_pszPath) return;
  ImageInfo info;
  info.Init();
  if (info.ReadFile(m_pszPath) && !info.keywords.empty()) {
    TagText words[kKeywordListMax];
    const int n = SplitKeywords(info.keywords, words);
    m_photoTags.assign(words, words + n);
  }
  info.Release();
}

void CAddTagDlg::LoadKnownTags() {
  m_knownTags.clear();
  if (!m_pTagRoot) return;
  // Nodes with a null or empty text are left out.
  for (CTreeNode* n : m_pTagRoot->m_children)
    if (n->Text() && n->Text()[0]) m_knownTags.push_back(MakeTag(n->Text()));
}

void CAddTagDlg::UpdateButtons() {
  EnableButton(GetControl(kTagAddKnownId), m_pKnownList && m_pKnownList->GetSelectedNode());
  std::u16string typed;
  // Reads the edit field itself, because m_pszNewTag changes only with UpdateData and would lag
  // behind the typing.
  if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kTagNewEditId))) typed = edit->GetText();
  EnableButton(GetControl(kTagAddNewId), !typed.empty());
  EnableButton(GetControl(kTagRemoveId), m_pPhotoTagList && m_pPhotoTagList->GetSelectedNode());
}

// Rows are added in vector order, and RemoveTag depends on that when it uses a row number as an
// index. Refilling can change the selection, so the buttons are updated afterwards.
void CAddTagDlg::FillLists() {
  const struct {
    CFlatSimpleList* list;
    const std::vector<TagText>* tags;
  } lists[] = {{m_pKnownList, &m_knownTags}, {m_pPhotoTagList, &m_photoTags}};
  for (const auto& l : lists) {
    if (!l.list) continue;
    l.list->RemoveAllItems();
    for (const TagText& t : *l.tags) l.list->AddItem(t.text, nullptr);
    l.list->RebuildRows();
  }
  UpdateButtons();
}

int CAddTagDlg::AddTag(const std::u16string& text) {
  // A blank separates tags in the stored text, so a tag with one inside would come back as two.
  if (text.find(u' ') != std::u16string::npos) {
    Tell(Str(u"Tagnoblank"));
    return 0;
  }
  for (const TagText& t : m_photoTags)
    if (platform::EqualsNoCase(t.text, text)) return 0;
  m_photoTags.push_back(MakeTag(text));
  FillLists();
  return 1;
}

void CAddTagDlg::RemoveTag() {
  if (!m_pPhotoTagList) return;
  const int32_t row = m_pPhotoTagList->m_selectedRow.load();
  if (row >= 0 && (size_t)row < m_photoTags.size()) m_photoTags.erase(m_photoTags.begin() + row);
  FillLists();
}

void CAddTagDlg::OnCommand(int32_t id) {
  switch (id) {
    case kTagAddKnownId:
      if (CTreeNode* n = m_pKnownList ? m_pKnownList->GetSelectedNode() : nullptr; n && n->Text() && n->Text()[0])
        AddTag(n->Text());
      return;
    case kTagAddNewId:
      UpdateData(1);
      // The edit field is cleared only when the tag was added, so a refused text stays there to be
      // corrected.
      if (!m_pszNewTag.empty() && AddTag(m_pszNewTag)) {
        m_pszNewTag.clear();
        UpdateData(0);
        UpdateButtons();
      }
      return;
    case kTagRemoveId:
      RemoveTag();
      return;
    default:
      CDialogSprite::OnCommand(id);
  }
}

int CAddTagDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_SELECTION_CHANGED || msg.id == SM_EDIT_CHANGED) UpdateButtons();
  return CDialogSprite::OnNotify(msg);
}

void CAddTagDlg::Tell(const std::u16string& text) { ShowMessage(text.c_str(), 3, 4); }

// The joined text is checked before the file is opened, so a text that is too long changes nothing
// on disk. The keywords are then set on the data read from the file, and the whole is written
// back.
int CAddTagDlg::WriteTags() {
  std::u16string joined;
  for (const TagText& t : m_photoTags) {
    const std::u16string_view tag(t.text);
    if (tag.size() + joined.size() > kTagTextMax) {
      Tell(Str(u"TagTooLong"));
      return 0;
    }
    if (!joined.empty()) joined.push_back(u' ');
    joined += tag;
  }
  if (!m_pszPath) return 0;
  ImageInfo info;
  info.Init();
  int ok = info.ReadFile(m_pszPath);
  if (ok) {
    info.keywords = joined;
    ok = info.WriteToFile(m_pszPath);
  }
  info.Release();
  if (!ok) {
    Tell(Str(u"AddTagFailed"));
    return 0;
  }
  // The file already holds the tags here, so the result of the index update does not change the
  // answer.
  ReplacePhotoIndexRecord(m_pszPath);
  return 1;
}

void CAddTagDlg::OnOK() {
  // When writing fails, m_result stays as it was and m_photoTags keeps the edits.
  if (!WriteTags()) return;
  UpdateData(1);
  m_result = 1;
}

void CAddTagDlg::Destroy(int flag) {
  // The list controls belong to the dialog, so the pointers are cleared before the base class
  // takes the controls down.
  m_pKnownList = m_pPhotoTagList = nullptr;
  CDialogSprite::Destroy(flag);
  m_arrowIcons.Free();
}
