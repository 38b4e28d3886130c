// The editor page's command dispatch: what each command id does, how dialogs are launched,
// and what the dispatch asks of the main window.
#pragma once
#include <cstdint>
#include <functional>

#include "core/ImageBuffer.h"

class CDialogSprite;
class CSEditPage;

// What a command id does at the editor page.
enum class EditorAction : int32_t {
  kNone,
  kSelectTool,      // one of the editor's tools
  kRotateFlip,      // quick commands
  kAutoLevel,
  kAutoColor,
  kQuickSharpen,
  kEdgeShrink,
  kQuickBlur,
  kSmartErase,
  kTextureSharpen,
  kNeuralDeblur,
  kNeuralJpegRepair,
  kDialog,          // a dialog launcher
  kToView,          // posted to the edit view
  kWizard,
  kPhotoProperty,
  kSave,
  kPrint,
  kClosePage,
  kAbout,
  kHelp,
  kSettings,
  kSkinDefault,
  kSkinBright,
  kLanguage,        // the built-in language or an entry of the language list
  kHistory,         // queued to the history panel as its button 1, 2 or 3
  kCopy,
  kPaste,
  kMaskChromaKey,
  kMaskInOut,
  kLayerLoad,
  kLayerDuplicate,
  kChangeBase,
};

// The action of |command|; kNone for ids the page ignores.
EditorAction EditorCommandAction(int32_t command);

// The tool a tool command selects (a ToolId), 0 for other ids.
int32_t ToolOfCommand(int32_t command);

// The return action handed to CreateMaskPage: the cut-out follow-up dialog.
constexpr int32_t kMaskReturnFollowUp = 1;
// Cut-out page types.
constexpr int32_t kMaskTypeChromaKey = 0;
constexpr int32_t kMaskTypeInOut = 1;

// What the dispatch asks of the main window. The default forwards to the program's window;
// tests put a recording one on the page.
class EditorShell {
 public:
  virtual ~EditorShell() = default;
  virtual void ClosePage(CSEditPage* page);
  virtual void ShowAbout();
  virtual void OpenHelp();
  virtual void ShowSettingsDialog();
  // Null: the default skin.
  virtual void SetSkin(const char16_t* name);
  // Empty: the built-in language.
  virtual void ChangeLanguage(const char16_t* name);
  virtual void CreateMaskPage(const ImageBGRA16* picture, int32_t type, int32_t returnAction,
                              const char16_t* sourcePath);
  virtual void RefreshCurrentEditPage();
};

// The shell the pages use unless given their own.
EditorShell& DefaultEditorShell();

// Builds |dialog| from template |templateId| with an empty rectangle and, only when that
// worked, calls |prepare| and runs it modally; destroys it either way. DoModal's result, or
// 0 when the dialog was not shown.
int LaunchDialog(CDialogSprite& dialog, int32_t templateId, const std::function<void()>& prepare = {});
