/*
 * Turns command numbers into work on the editor page. A menu message enters through OnNotify,
 * RunCommand looks up its action in EditorCommandAction, and the action calls a page method, posts
 * a message to the view or history panel, or goes to the shell for what lies outside the page.
 * Dialog commands pass through a second switch, LaunchDialogCommand, which picks the launcher. A
 * new dialog command therefore has to be entered in both switches, since a number missing from
 * either one is silently ignored.
 */
#include "editor/EditPageDispatch.h"

#include "app/AppData.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/QuorvaneDlg.h"
#include "app/Registry.h"
#include "app/SettingsDlg.h"
#include "dialogs/AdvBlurDlg.h"
#include "dialogs/AntiShakeBlurDlg.h"
#include "batch/InstantFilterDlg.h"
#include "dialogs/ColorEnhanceDlg.h"
#include "dialogs/CurveDlg.h"
#include "dialogs/VisualDlg.h"
#include "dialogs/DiffuseDlg.h"
#include "dialogs/GradientDlg.h"
#include "dialogs/SharpenDlg.h"
#include "dialogs/ToneMakerDlg.h"
#include "dialogs/BrightnessContrastDlg.h"
#include "dialogs/ClickDlg.h"
#include "dialogs/ColorAdjDlg.h"
#include "dialogs/ColorMixerDlg.h"
#include "dialogs/ThresholdDlg.h"
#include "dialogs/HSBCurveDlg.h"
#include "dialogs/CavasSizeDlg.h"
#include "dialogs/ContentResizeDlg.h"
#include "dialogs/FreeRotateDlg.h"
#include "dialogs/ImageSizeDlg.h"
#include "dialogs/AddNoiseDialog.h"
#include "dialogs/DefogDlg.h"
#include "dialogs/DescreenDlg.h"
#include "dialogs/EnhanceDynamicDlg.h"
#include "dialogs/NRDlg.h"
#include "dialogs/PurpleFringeDlg.h"
#include "dialogs/SkinCleanDlg.h"
#include "dialogs/LensBlurDlg.h"
#include "dialogs/StarlightDlg.h"
#include "dialogs/SketchDlg.h"
#include "editor/EditPage.h"
#include "editor/EditorCommands.h"
#include "editor/Tool.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/host/SpriteHost.h"

namespace {

// Message box kinds of the one-layer guard.
constexpr int kIconQuestion = 2;
constexpr int kIconWarning = 3;
constexpr int kButtonsOk = 4;
constexpr int kButtonsYesNo = 5;
constexpr int kAnswerYes = 6;

CQuorvaneDlg* MainWindow() { return dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost()); }

}  // namespace

// ---------------------------------------------------------------------------------------
// The table

EditorAction EditorCommandAction(int32_t command) {
  using A = EditorAction;
  // The two ranges are tested before the switch, so a number inside them never reaches a case
  // below, even if one is added for it.
  if (command >= kViewCommandFirst && command <= kViewCommandLast) return A::kToView;
  if (command >= CMD_LANGUAGE_DEFAULT && command <= CMD_LANGUAGE_LAST) return A::kLanguage;
  switch (command) {
    case CMD_CROP:
    case CMD_FREE_CROP:
    case CMD_SHAPE:
    case CMD_REPAIR_TOOL:
    case CMD_REDEYE_TOOL: return A::kSelectTool;
    // Commands that share an action are told apart later: RunCommand hands the number itself on to
    // RotateFlip, and does the same for AutoLevel.
    case CMD_ROTATE_RIGHT:
    case CMD_ROTATE_LEFT:
    case CMD_FLIP_H:
    case CMD_FLIP_V: return A::kRotateFlip;
    case CMD_AUTO_LEVEL:
    case CMD_AUTO_CONTRAST:
    case CMD_AUTO_LEVEL_16:
    case CMD_AUTO_CONTRAST_16: return A::kAutoLevel;
    case CMD_AUTO_COLOR: return A::kAutoColor;
    case CMD_SHARPEN: return A::kQuickSharpen;
    case CMD_EDGE_SHRINK: return A::kEdgeShrink;
    case CMD_BLUR: return A::kQuickBlur;
    case CMD_SMART_ERASE: return A::kSmartErase;
    case CMD_SHARPEN_TEXTURE: return A::kTextureSharpen;
    case CMD_DEBLUR: return A::kNeuralDeblur;
    case CMD_JPEG_REPAIR: return A::kNeuralJpegRepair;
    // All of these only say that a dialog is wanted; LaunchDialogCommand must have a matching case
    // to open it.
    case CMD_ROTATE_FREE:
    case CMD_BARREL:
    case CMD_IMAGE_SIZE:
    case CMD_CANVAS_SIZE:
    case CMD_CONTENT_RESIZE:
    case CMD_VISUAL_EXPOSURE:
    case CMD_VISUAL_COLOR:
    case CMD_SPOT_METERING:
    case CMD_BRIGHTNESS_CONTRAST:
    case CMD_CURVE:
    case CMD_THRESHOLD:
    case CMD_FILM:
    case CMD_ENHANCE_DYNAMIC:
    case CMD_CLICK_WB:
    case CMD_HSB_CURVE:
    case CMD_COLOR_ENHANCE:
    case CMD_COLOR_MIX:
    case CMD_TONE:
    case CMD_COLOR_ADJUST:
    case CMD_NOISE_REDUCTION:
    case CMD_SKIN_CLEAN:
    case CMD_SHARPEN_DIALOG:
    case CMD_BLUR_DIALOG:
    case CMD_LENS_BLUR:
    case CMD_DIFFUSE:
    case CMD_STARLIGHT:
    case CMD_GRADIENT:
    case CMD_INSTANT_FILTERS:
    case CMD_DEFOG:
    case CMD_PURPLE_FRINGE:
    case CMD_DESCREEN:
    case CMD_ANTI_SHAKE:
    case CMD_ADD_NOISE:
    case CMD_SKETCH: return A::kDialog;
    case CMD_WIZARD: return A::kWizard;
    case CMD_PHOTO_PROPERTY: return A::kPhotoProperty;
    case CMD_SAVE: return A::kSave;
    case CMD_PRINT: return A::kPrint;
    case CMD_CLOSE_PAGE: return A::kClosePage;
    case CMD_ABOUT: return A::kAbout;
    case CMD_HELP: return A::kHelp;
    case CMD_SETTINGS: return A::kSettings;
    case CMD_SKIN_DEFAULT: return A::kSkinDefault;
    case CMD_SKIN_BRIGHT: return A::kSkinBright;
    // RunCommand turns these into panel item numbers by subtracting CMD_UNDO, so their numeric
    // spacing matters as well as their names.
    case CMD_UNDO:
    case CMD_REDO:
    case CMD_APPLY_ON_OTHERS: return A::kHistory;
    case CMD_COPY: return A::kCopy;
    case CMD_PASTE: return A::kPaste;
    case CMD_MASK_CHROMAKEY: return A::kMaskChromaKey;
    case CMD_MASK_INOUT: return A::kMaskInOut;
    case CMD_LAYER_LOAD: return A::kLayerLoad;
    case CMD_LAYER_DUPLICATE: return A::kLayerDuplicate;
    case CMD_CHANGE_BASE: return A::kChangeBase;
    // Unknown numbers end here and RunCommand does nothing with them.
    default: return A::kNone;
  }
}

// Gives the id RunCommand compares with each tool's m_id; 0 stands for a command that selects no
// tool.
int32_t ToolOfCommand(int32_t command) {
  switch (command) {
    case CMD_CROP: return kToolCrop;
    case CMD_FREE_CROP: return kToolFreeCrop;
    case CMD_SHAPE: return kToolShapeChange;
    case CMD_REPAIR_TOOL: return kToolRepair;
    case CMD_REDEYE_TOOL: return kToolRedeye;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------
// The main window's side

void EditorShell::ClosePage(CSEditPage* page) {
  // Without a main window the request is dropped, as in the other shell methods that look one up.
  if (CQuorvaneDlg* dlg = MainWindow()) (void)dlg->ClosePage(page);
}

void EditorShell::ShowAbout() {
  if (CQuorvaneDlg* dlg = MainWindow()) dlg->ShowAbout();
}

void EditorShell::OpenHelp() {
  if (CQuorvaneDlg* dlg = MainWindow()) dlg->OpenHelp();
}

// The leading :: reaches the global function; without it the method would call itself forever.
// SetSkin and ChangeLanguage below depend on the same prefix.
void EditorShell::ShowSettingsDialog() { (void)::ShowSettingsDialog(); }

void EditorShell::CreateMaskPage(const ImageBGRA16* picture, int32_t type, int32_t returnAction,
                                 const char16_t* sourcePath) {
  // The plain number is turned into a callback here: kMaskReturnFollowUp runs RunAfterMatting when
  // the mask page returns, and other values pass no callback.
  if (CQuorvaneDlg* dlg = MainWindow())
    (void)dlg->CreateMaskPage(picture, type, returnAction == kMaskReturnFollowUp ? &RunAfterMatting : nullptr,
                              sourcePath);
}

void EditorShell::SetSkin(const char16_t* name) { (void)::SetSkin(name); }

// A null name becomes the empty one, which is also what the default language command sends.
void EditorShell::ChangeLanguage(const char16_t* name) { ::ChangeLanguage(name ? name : u""); }

void EditorShell::RefreshCurrentEditPage() {
  if (CQuorvaneDlg* dlg = MainWindow()) dlg->RefreshCurrentEditPage();
}

// One shell, built on first use, serves every page whose m_shell is null.
EditorShell& DefaultEditorShell() {
  static EditorShell shell;
  return shell;
}

// Creates the dialog, lets |prepare| set it up, then runs its modal loop. When creation fails the
// dialog is destroyed here and 0 comes back, so |prepare| can count on a created dialog.
int LaunchDialog(CDialogSprite& dialog, int32_t templateId, const std::function<void()>& prepare) {
  RECT rect{};
  if (!dialog.Create(templateId, &rect)) {
    dialog.Destroy(0);
    return 0;
  }
  // An empty function is allowed and skipped; calling it would throw.
  if (prepare) prepare();
  // DoModal destroys the dialog when its loop ends.
  return dialog.DoModal();
}

// ---------------------------------------------------------------------------------------
// The page

EditorShell& CSEditPage::Shell() { return m_shell ? *m_shell : DefaultEditorShell(); }

int CSEditPage::OnNotify(const SpriteMessage& msg) {
  // lParam says who posted the command; the dispatch does not care.
  if (msg.id == SM_MENU_COMMAND) RunCommand((int32_t)msg.wParam);
  // The base class gets every message, including the commands already carried out above.
  return CSTabPage::OnNotify(msg);
}

void CSEditPage::RunCommand(int32_t command) {
  using A = EditorAction;
  // The wizard and print commands work only while one of the view's two bars holds their button,
  // so a menu cannot start what the bars do not offer.
  auto barHolds = [&](int32_t id) { return m_view.m_toolBar.FindItem(id) || m_view.m_selectionBar.FindItem(id); };
  // Clears the hovered button and asks for a full redraw, so that no button stays highlighted
  // after a window has opened over the bar. It runs even when the button was not found.
  auto settleToolBar = [&] {
    m_view.m_toolBar.m_hovered = -1;
    m_view.m_toolBar.m_fullRedraw = 1;
  };
  switch (EditorCommandAction(command)) {
    case A::kNone: break;
    case A::kSelectTool:
      // Takes the first registered tool with the wanted id and skips null entries; if none
      // matches, the current tool stays.
      for (CTool* tool : g_editTools)
        if (tool && tool->m_id == ToolOfCommand(command)) {
          m_toolPage.SelectTool(tool);
          // Leaves only the loop; the break after it ends the case.
          break;
        }
      break;
    case A::kRotateFlip: RotateFlip(command); break;
    case A::kAutoLevel: AutoLevel(command); break;
    case A::kAutoColor: AutoColor(); break;
    case A::kQuickSharpen: QuickSharpen(); break;
    case A::kEdgeShrink: EdgeShrink(); break;
    case A::kQuickBlur: QuickBlur(); break;
    case A::kSmartErase: SmartEraseCommand(); break;
    case A::kTextureSharpen: TextureSharpen(); break;
    case A::kNeuralDeblur: NeuralDeblur(); break;
    case A::kNeuralJpegRepair: NeuralJpegRepair(); break;
    case A::kDialog: LaunchDialogCommand(command); break;
    // Posted, not called: the view handles the command when the message reaches it, with the same
    // number in wParam.
    case A::kToView: PostSpriteMessage(&m_view, SM_MENU_COMMAND, (uint64_t)command, 0, this); break;
    case A::kWizard:
      if (barHolds(kEditWizard)) {
        m_view.ShowWizard();
        m_toolPage.SelectTool(nullptr);
      }
      settleToolBar();
      break;
    // Photo properties and saving go through the view's own command handler, under its item
    // numbers and not the menu's.
    case A::kPhotoProperty: m_view.OnCommand(kEditInfo); break;
    case A::kSave: m_view.OnCommand(kEditSave); break;
    case A::kPrint:
      if (barHolds(kEditPrint)) {
        // The tool is let go before the print dialog opens, whereas the wizard case does it
        // afterwards.
        m_toolPage.SelectTool(nullptr);
        m_view.ShowPrintDialog();
      }
      settleToolBar();
      break;
    case A::kClosePage: Shell().ClosePage(this); break;
    case A::kAbout: Shell().ShowAbout(); break;
    case A::kHelp: Shell().OpenHelp(); break;
    case A::kSettings: Shell().ShowSettingsDialog(); break;
    // A null name asks for the default skin.
    case A::kSkinDefault: Shell().SetSkin(nullptr); break;
    case A::kSkinBright: Shell().SetSkin(u"bright"); break;
    case A::kLanguage:
      if (command == CMD_LANGUAGE_DEFAULT) {
        Shell().ChangeLanguage(u"");
      } else if ((size_t)(command - CMD_LANGUAGE_FIRST) < AppData.languages.size()) {
        // The language index counts from CMD_LANGUAGE_FIRST: with two languages, FIRST + 1 picks
        // entry 1 and FIRST + 2 is ignored. The cast to size_t makes a number below FIRST huge, so
        // one comparison covers both ends. The name is copied to a string to pass it on
        // zero-terminated.
        const std::u16string name(FixedText(AppData.languages[(size_t)(command - CMD_LANGUAGE_FIRST)].name, 256));
        Shell().ChangeLanguage(name.c_str());
      }
      break;
    case A::kHistory:
      // The history panel numbers its items from 1, so CMD_UNDO arrives as item 1 and the others
      // by their distance from it.
      PostSpriteMessage(&m_historyPage, SM_PANEL_ITEM_CLICKED, (uint64_t)(command - CMD_UNDO + 1), 0, this);
      break;
    case A::kCopy: CopyToClipboard(); break;
    case A::kPaste: PasteAsLayer(); break;
    case A::kMaskChromaKey:
    case A::kMaskInOut: {
      const CQWLayer* layer = m_doc.GetCurrentLayer();
      // The in/out kind has variants that follow one another: with m_nInOutVariant at 2 the type
      // is kMaskTypeInOut + 2. Chroma key ignores the variant.
      const int32_t type = command == CMD_MASK_CHROMAKEY ? kMaskTypeChromaKey : kMaskTypeInOut + m_nInOutVariant;
      // Without a current layer the picture is null, and the shell still gets the request.
      Shell().CreateMaskPage(layer ? &layer->pixels : nullptr, type, kMaskReturnFollowUp, m_doc.path);
      break;
    }
    case A::kLayerLoad: m_layerPage.LoadLayer(); break;
    case A::kLayerDuplicate: m_layerPage.DuplicateLayer(); break;
    case A::kChangeBase: m_layerPage.ChangeBase(); break;
  }
}

// Opens the dialog of one command. The launchers' results are dropped, so a cancelled dialog and a
// finished one look the same from here.
void CSEditPage::LaunchDialogCommand(int32_t command) {
  switch (command) {
    // Goes through a virtual method, so a derived page can replace the film dialog.
    case CMD_FILM: RunFilmFilter(); break;
    case CMD_CURVE: (void)RunCurveDialog(); break;
    case CMD_HSB_CURVE: (void)RunHSBCurveDialog(); break;
    // Rotation and barrel reach their dialogs through the page's methods, which ask OneLayerGuard
    // first; calling the launchers directly would skip that question.
    case CMD_ROTATE_FREE: (void)FreeRotate(); break;
    case CMD_BARREL: (void)BarrelDistort(); break;
    case CMD_CANVAS_SIZE: CanvasSize(); break;
    case CMD_IMAGE_SIZE: ImageSize(); break;
    case CMD_CONTENT_RESIZE: ContentResize(); break;
    // Exposure and colour share one dialog and differ only in the mode passed, 0 or 1.
    case CMD_VISUAL_EXPOSURE: (void)RunVisualDialog(0); break;
    case CMD_VISUAL_COLOR: (void)RunVisualDialog(1); break;
    case CMD_COLOR_ENHANCE: (void)RunColorEnhanceDialog(); break;
    case CMD_INSTANT_FILTERS: InstantFilters(); break;
    case CMD_TONE: (void)RunToneMakerDialog(); break;
    case CMD_SHARPEN_DIALOG: (void)RunSharpenDialog(0); break;
    case CMD_BLUR_DIALOG: (void)RunAdvBlurDialog(); break;
    case CMD_DIFFUSE: (void)RunDiffuseDialog(); break;
    case CMD_GRADIENT: (void)RunGradientDialog(); break;
    case CMD_ANTI_SHAKE: (void)RunAntiShakeDialog(); break;
    case CMD_SPOT_METERING: (void)RunSpotMeteringDialog(); break;
    case CMD_BRIGHTNESS_CONTRAST: (void)RunBrightnessContrastDialog(); break;
    case CMD_THRESHOLD: (void)RunThresholdDialog(); break;
    case CMD_CLICK_WB: (void)RunClickWhiteBalanceDialog(); break;
    case CMD_COLOR_MIX: (void)RunColorMixerDialog(); break;
    case CMD_COLOR_ADJUST: (void)RunColorAdjustDialog(); break;
    case CMD_ENHANCE_DYNAMIC: (void)RunEnhanceDynamicDialog(); break;
    case CMD_NOISE_REDUCTION: (void)RunNoiseReductionDialog(); break;
    case CMD_SKIN_CLEAN: (void)RunSkinCleanDialog(); break;
    case CMD_DEFOG: (void)RunDefogDialog(); break;
    case CMD_PURPLE_FRINGE: (void)RunPurpleFringeDialog(); break;
    case CMD_DESCREEN: (void)RunDescreenDialog(); break;
    case CMD_ADD_NOISE: (void)RunAddNoiseDialog(); break;
    case CMD_LENS_BLUR: (void)RunLensBlurDialog(); break;
    case CMD_STARLIGHT: (void)RunStarlightDialog(); break;
    case CMD_SKETCH: (void)RunSketchDialog(); break;
    // The other dialogs come with their own work; their commands do nothing until then.
    default: break;
  }
}

void CSEditPage::InstantFilters() { (void)RunInstantFilterDialog(); }

int CSEditPage::OneLayerGuard() {
  // Several layers are refused outright, with a message and no choice.
  if (m_doc.LayerCount() > 1) {
    AppShowMessage(LookupString(u"freecropnolayer"), kIconWarning, kButtonsOk);
    return 0;
  }
  // A live selection and stored ones lead to the same single question. Any answer but yes stops
  // the command, and with neither present nothing is asked.
  if (!m_doc.selection.IsEmpty() || !m_doc.namedMasks.empty()) {
    if (AppShowMessage(LookupString(u"freecropwarning"), kIconQuestion, kButtonsYesNo) != kAnswerYes) return 0;
  }
  return 1;
}

int CSEditPage::FreeRotate() {
  // A refusal returns 0 before any dialog is created; otherwise the dialog's own result is passed
  // on.
  if (!OneLayerGuard()) return 0;
  return RunFreeRotateDialog();
}
int CSEditPage::BarrelDistort() {
  if (!OneLayerGuard()) return 0;
  return RunBarrelDistortDialog();
}
// This and the two size commands below start without OneLayerGuard, so documents with several
// layers or a selection reach their dialogs too.
void CSEditPage::CanvasSize() { (void)RunCavasSizeDialog(&m_doc, &m_history); }
void CSEditPage::ImageSize() { (void)RunImageSizeDialog(); }
void CSEditPage::ContentResize() { (void)RunContentResizeDialog(); }
