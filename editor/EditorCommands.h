// The editor's command ids. Menus, the command panel, the wizard, the cut-out follow-up and
// the main window all deliver them to the editor page as SM_MENU_COMMAND (wParam = the id).
#pragma once
#include <cstdint>

// Transform.
constexpr int32_t CMD_CROP = 10001;
constexpr int32_t CMD_ROTATE_RIGHT = 10002;
constexpr int32_t CMD_ROTATE_LEFT = 10003;
constexpr int32_t CMD_ROTATE_FREE = 10004;
constexpr int32_t CMD_FLIP_H = 10005;
constexpr int32_t CMD_FLIP_V = 10006;
constexpr int32_t CMD_BARREL = 10007;
constexpr int32_t CMD_FREE_CROP = 10008;
constexpr int32_t CMD_IMAGE_SIZE = 10009;
constexpr int32_t CMD_CANVAS_SIZE = 10010;
constexpr int32_t CMD_CONTENT_RESIZE = 10011;
constexpr int32_t CMD_SHAPE = 10012;

// Exposure.
constexpr int32_t CMD_VISUAL_EXPOSURE = 11000;
constexpr int32_t CMD_AUTO_LEVEL = 11001;
constexpr int32_t CMD_AUTO_CONTRAST = 11002;
constexpr int32_t CMD_SPOT_METERING = 11003;
constexpr int32_t CMD_BRIGHTNESS_CONTRAST = 11004;
constexpr int32_t CMD_CURVE = 11005;
constexpr int32_t CMD_THRESHOLD = 11006;
constexpr int32_t CMD_FILM = 11007;
constexpr int32_t CMD_ENHANCE_DYNAMIC = 11008;
constexpr int32_t CMD_AUTO_LEVEL_16 = 11011;
constexpr int32_t CMD_AUTO_CONTRAST_16 = 11012;

// Colour.
constexpr int32_t CMD_AUTO_COLOR = 12001;
constexpr int32_t CMD_VISUAL_COLOR = 12002;
constexpr int32_t CMD_CLICK_WB = 12003;
constexpr int32_t CMD_HSB_CURVE = 12004;
constexpr int32_t CMD_COLOR_ENHANCE = 12005;
constexpr int32_t CMD_COLOR_MIX = 12006;
constexpr int32_t CMD_TONE = 12007;
constexpr int32_t CMD_COLOR_ADJUST = 12008;

// Enhancement and filters.
constexpr int32_t CMD_NOISE_REDUCTION = 13001;
constexpr int32_t CMD_SKIN_CLEAN = 13002;
constexpr int32_t CMD_REPAIR_TOOL = 13003;
constexpr int32_t CMD_SHARPEN = 13004;
constexpr int32_t CMD_SHARPEN_DIALOG = 13005;
constexpr int32_t CMD_EDGE_SHRINK = 13006;
constexpr int32_t CMD_BLUR = 13007;
constexpr int32_t CMD_BLUR_DIALOG = 13008;
constexpr int32_t CMD_LENS_BLUR = 13009;
constexpr int32_t CMD_DIFFUSE = 13010;
constexpr int32_t CMD_STARLIGHT = 13011;
constexpr int32_t CMD_GRADIENT = 13012;
constexpr int32_t CMD_INSTANT_FILTERS = 13013;
constexpr int32_t CMD_REDEYE_TOOL = 13014;
constexpr int32_t CMD_SMART_ERASE = 13015;
constexpr int32_t CMD_DEFOG = 13016;
constexpr int32_t CMD_PURPLE_FRINGE = 13017;
constexpr int32_t CMD_DESCREEN = 13018;
constexpr int32_t CMD_SHARPEN_TEXTURE = 13019;
constexpr int32_t CMD_ANTI_SHAKE = 13020;  // no menu offers it; only a posted command
constexpr int32_t CMD_DEBLUR = 13021;
constexpr int32_t CMD_JPEG_REPAIR = 13022;
constexpr int32_t CMD_ADD_NOISE = 13031;
constexpr int32_t CMD_SKETCH = 13032;

// Selection: carried out by the edit view.
constexpr int32_t CMD_SELECT_ALL = 16001;
constexpr int32_t CMD_SELECT_INVERSE = 16002;
constexpr int32_t CMD_SELECT_NONE = 16003;
constexpr int32_t CMD_SELECT_FEATHER = 16004;
constexpr int32_t CMD_SELECT_INPAINT = 16005;
constexpr int32_t CMD_SELECT_EXPAND = 16006;
constexpr int32_t CMD_SELECT_SHRINK = 16007;
constexpr int32_t CMD_SELECT_EDGE = 16008;
constexpr int32_t CMD_SELECT_DELETE = 16009;
constexpr int32_t CMD_SELECT_TO_MASK = 16010;
constexpr int32_t CMD_SELECT_MAGNET = 16011;

// Wizard and photo properties (menu bar only).
constexpr int32_t CMD_WIZARD = 18001;
constexpr int32_t CMD_PHOTO_PROPERTY = 18002;

// File.
constexpr int32_t CMD_SAVE = 20001;
constexpr int32_t CMD_PRINT = 20002;

// Page and application.
constexpr int32_t CMD_CLOSE_PAGE = 21001;
constexpr int32_t CMD_EXIT = 21002;  // the album's; the editor page ignores it
constexpr int32_t CMD_ABOUT = 21003;
constexpr int32_t CMD_HELP = 21004;
constexpr int32_t CMD_SETTINGS = 21006;
constexpr int32_t CMD_SKIN_DEFAULT = 21010;
constexpr int32_t CMD_SKIN_BRIGHT = 21011;
constexpr int32_t CMD_LANGUAGE_DEFAULT = 21500;
// Language n of the language list is 21501 + n; ids past the last are ignored.
constexpr int32_t CMD_LANGUAGE_FIRST = 21501;
constexpr int32_t CMD_LANGUAGE_LAST = 21599;

// Edit.
constexpr int32_t CMD_UNDO = 22001;
constexpr int32_t CMD_REDO = 22002;
constexpr int32_t CMD_APPLY_ON_OTHERS = 22003;
constexpr int32_t CMD_COPY = 22004;
constexpr int32_t CMD_PASTE = 22005;

// Layers, blend modes and cut-out. 23001 and 23002 mean matting at the editor page and
// darken and lighten in the blend-mode menu, whose owners are the layer list and the blend
// dialog, never the page.
constexpr int32_t CMD_BLEND_NORMAL = 23000;  // 23000 + the layer blend mode
constexpr int32_t CMD_MASK_CHROMAKEY = 23001;
constexpr int32_t CMD_MASK_INOUT = 23002;
constexpr int32_t CMD_LAYER_NEW = 23011;
constexpr int32_t CMD_LAYER_LOAD = 23012;
constexpr int32_t CMD_LAYER_DUPLICATE = 23013;
constexpr int32_t CMD_CHANGE_BASE = 23014;

// The edit view's zoom presets (its own menu): 1 best fit, 2-10 the fixed zooms.
constexpr int32_t CMD_ZOOM_PRESET = 1;

// The view's own commands, handed on by the page.
constexpr int32_t kViewCommandFirst = 16001;
constexpr int32_t kViewCommandLast = 16998;

// The menus of BuildCommandMenu; also the ids of the command panel's category buttons.
enum EditorMenuKind : int32_t {
  kMenuTransform = 1,
  kMenuExposure = 2,
  kMenuColor = 3,
  kMenuEnhancement = 4,
  kMenuSelection = 6,
  kMenuApplication = 7,
  kMenuFile = 20,
  kMenuEdit = 21,
  kMenuBlendMode = 25,
  kMenuMasking = 26,
};
