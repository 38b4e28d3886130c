// Draws the default theme's skin pictures at build time.
//
//   skingen <program folder> [icon theme folder]
//
// Writes <program folder>/basic/* and <program folder>/skin/*. Shapes, plates and digits are
// drawn with cairo; icons come from the scalable symbolic icons of a free icon theme
// (Adwaita by default), rendered with librsvg and recoloured. The look is flat and dark with
// one accent colour, the same as the toolkit's default theme colours.
//
// Pictures are written as straight-alpha RGBA PNG. "Coverage" pictures (shapes the toolkit
// tints itself, read through their red byte) store the coverage in all four bytes, like the
// renderer's text images.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rgb {
  double r, g, b;
};
constexpr Rgb Grey(int v) { return Rgb{v / 255.0, v / 255.0, v / 255.0}; }

// The default theme: accent (120, 200, 250) and the greys of theme colours 0 to 5.
constexpr Rgb kAccent{120 / 255.0, 200 / 255.0, 250 / 255.0};
constexpr int kThemeGreys[6] = {235, 192, 140, 64, 255, 0};
constexpr Rgb kWindow = Grey(34);     // window background
constexpr Rgb kTitle = Grey(28);      // title band
constexpr Rgb kPanel = Grey(46);      // raised frames
constexpr Rgb kLine = Grey(78);       // outlines
constexpr Rgb kIcon = Grey(220);      // icons on dark ground
constexpr Rgb kDisabled = Grey(92);   // disabled marks
constexpr Rgb kDark = Grey(24);       // marks on the accent

std::string g_out;
std::string g_icons;
int g_failures = 0;

void Fail(const std::string& what) {
  std::fprintf(stderr, "skingen: %s\n", what.c_str());
  ++g_failures;
}

class Pic {
 public:
  Pic(int w, int h) : m_w(w), m_h(h) {
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    m_cr = cairo_create(m_surface);
  }
  ~Pic() {
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
  }
  Pic(const Pic&) = delete;
  Pic& operator=(const Pic&) = delete;

  cairo_t* cr() { return m_cr; }
  int w() const { return m_w; }
  int h() const { return m_h; }

  void Color(Rgb c, double a = 1.0) { cairo_set_source_rgba(m_cr, c.r, c.g, c.b, a); }

  void RoundRect(double x, double y, double w, double h, double r) {
    cairo_new_sub_path(m_cr);
    cairo_arc(m_cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(m_cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(m_cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(m_cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(m_cr);
  }

  void FillRect(double x, double y, double w, double h, Rgb c, double a = 1.0) {
    Color(c, a);
    cairo_rectangle(m_cr, x, y, w, h);
    cairo_fill(m_cr);
  }

  // A symbolic icon of the theme, |size| pixels square at (x, y), in one colour.
  bool Icon(const char* name, double x, double y, double size, Rgb c, double a = 1.0) {
    const std::string path = g_icons + "/" + name + ".svg";
    GError* err = nullptr;
    RsvgHandle* svg = rsvg_handle_new_from_file(path.c_str(), &err);
    if (!svg) {
      Fail("cannot read " + path + (err ? std::string(": ") + err->message : std::string()));
      if (err) g_error_free(err);
      return false;
    }
    const int n = (int)std::ceil(size);
    cairo_surface_t* shape = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
    cairo_t* scr = cairo_create(shape);
    RsvgRectangle view{0, 0, size, size};
    const bool ok = rsvg_handle_render_document(svg, scr, &view, &err);
    cairo_destroy(scr);
    g_object_unref(svg);
    if (!ok) {
      Fail("cannot draw " + path + (err ? std::string(": ") + err->message : std::string()));
      if (err) g_error_free(err);
      cairo_surface_destroy(shape);
      return false;
    }
    // Only the icon's shape is kept; the colour is ours.
    Color(c, a);
    cairo_mask_surface(m_cr, shape, x, y);
    cairo_surface_destroy(shape);
    return true;
  }

  // Text with its left end of the baseline at (x, y).
  void Text(const char* text, double x, double y, double size, bool bold, Rgb c, double a = 1.0) {
    cairo_select_font_face(m_cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(m_cr, size);
    Color(c, a);
    cairo_move_to(m_cr, x, y);
    cairo_show_text(m_cr, text);
  }
  // Text centred in the box (x, y, w, h) by its ink.
  void TextCentered(const char* text, double x, double y, double w, double h, double size, bool bold, Rgb c) {
    cairo_select_font_face(m_cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(m_cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(m_cr, text, &e);
    const double tx = std::round(x + (w - e.width) / 2 - e.x_bearing);
    const double ty = std::round(y + (h - e.height) / 2 - e.y_bearing);
    Text(text, tx, ty, size, bold, c);
  }

  // Straight-alpha RGBA; with |coverage| every byte is the pixel's alpha.
  bool Save(const std::string& relative, bool coverage = false) {
    cairo_surface_flush(m_surface);
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    const int stride = cairo_image_surface_get_stride(m_surface);
    std::vector<unsigned char> rgba((size_t)m_w * m_h * 4);
    for (int y = 0; y < m_h; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + (size_t)y * stride);
      for (int x = 0; x < m_w; ++x) {
        const uint32_t p = row[x];
        const unsigned a = p >> 24;
        unsigned char* o = &rgba[((size_t)y * m_w + x) * 4];
        if (coverage) {
          o[0] = o[1] = o[2] = o[3] = (unsigned char)a;
          continue;
        }
        const unsigned pr = (p >> 16) & 255, pg = (p >> 8) & 255, pb = p & 255;
        auto straight = [a](unsigned c) { return a ? (unsigned char)std::min(255u, (c * 255 + a / 2) / a) : 0; };
        o[0] = straight(pr);
        o[1] = straight(pg);
        o[2] = straight(pb);
        o[3] = (unsigned char)a;
      }
    }
    return WritePng(g_out + "/" + relative, rgba);
  }

 private:
  bool WritePng(const std::string& path, const std::vector<unsigned char>& rgba) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      Fail("cannot write " + path);
      return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(f);
      Fail("cannot encode " + path);
      return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)m_w, (png_uint_32)m_h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < m_h; ++y) png_write_row(png, rgba.data() + (size_t)y * m_w * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
  }

  int m_w, m_h;
  cairo_surface_t* m_surface;
  cairo_t* m_cr;
};

// --- shared pictures of the basic folder ----------------------------------------------------

// Window frame, nine-sliced over the whole window: everything in its middle bands repeats
// unchanged, the title band (32 rows) lies in the top part, a thin accent line crowns it.
void Frame() {
  Pic p(96, 160);
  p.FillRect(0, 0, 96, 160, kWindow);
  p.FillRect(0, 0, 96, 32, kTitle);
  p.FillRect(0, 31, 96, 1, kLine, 0.6);
  p.Color(kLine);
  cairo_set_line_width(p.cr(), 1);
  cairo_rectangle(p.cr(), 0.5, 0.5, 95, 159);
  cairo_stroke(p.cr());
  p.FillRect(0, 0, 96, 2, kAccent);
  p.Save("basic/frame.png");
}

// Button plate shape: only its red byte is read, as the plate's strength. The rim is
// stronger than the face so that a resting button shows a faint outline.
void ButtonPlate() {
  Pic p(40, 30);
  p.RoundRect(0, 0, 40, 30, 4);
  p.Color(Grey(255), 200 / 255.0);
  cairo_fill(p.cr());
  p.RoundRect(0.5, 0.5, 39, 29, 3.5);
  p.Color(Grey(255));
  cairo_set_line_width(p.cr(), 1);
  cairo_stroke(p.cr());
  p.Save("basic/btn.png", true);
}

// Rounded panel behind tab pages, edit fields and views; small corners so that even low
// controls keep all four edges.
void RoundFrame() {
  Pic p(30, 30);
  p.RoundRect(0.5, 0.5, 29, 29, 4.5);
  p.Color(kPanel);
  cairo_fill_preserve(p.cr());
  p.Color(kLine);
  cairo_set_line_width(p.cr(), 1);
  cairo_stroke(p.cr());
  p.Save("basic/roundframe.png");
}

// Highlight behind the current tab: 24 rows, its colour replaced by the accent when loaded,
// so only the alpha counts: a soft face and a solid underline.
void TabHighlight() {
  Pic p(40, 24);
  p.RoundRect(0, 0, 40, 30, 4);
  p.Color(Grey(255), 0.22);
  cairo_fill(p.cr());
  p.FillRect(0, 21, 40, 3, Grey(255));
  p.Save("basic/tabtitlebk.png");
}

// Digits 0 to 9 in 20 x 27 cells, as coverage.
void Digits() {
  Pic p(200, 27);
  for (int d = 0; d < 10; ++d) {
    const char s[2] = {(char)('0' + d), 0};
    p.TextCentered(s, d * 20, 0, 20, 27, 26, true, Grey(255));
  }
  p.Save("basic/digi.png", true);
}

// Small digits 0 to 9 and "+" in 5-pixel cells, 7 rows, drawn pixel by pixel for crispness.
void SmallDigits() {
  static const char* const kGlyphs[11][7] = {
      {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."},
      {"..#.", ".##.", "..#.", "..#.", "..#.", "..#.", ".###"},
      {".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"},
      {"###.", "...#", "...#", ".##.", "...#", "...#", "###."},
      {"..#.", ".##.", "#.#.", "#.#.", "####", "..#.", "..#."},
      {"####", "#...", "###.", "...#", "...#", "#..#", ".##."},
      {".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."},
      {"####", "...#", "..#.", "..#.", ".#..", ".#..", ".#.."},
      {".##.", "#..#", "#..#", ".##.", "#..#", "#..#", ".##."},
      {".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."},
      {"....", "....", ".#..", "###.", ".#..", "....", "...."},
  };
  Pic p(55, 7);
  for (int g = 0; g < 11; ++g)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 4; ++x)
        if (kGlyphs[g][y][x] == '#') p.FillRect(g * 5 + x, y, 1, 1, Grey(255));
  p.Save("basic/smalldigi.png", true);
}

// Vertical scroll bar, 17 wide: a 15-row arrow zone at each end and 10 repeating track rows.
// The thumb is painted into the track's columns 2 to 14, keeping their alpha.
void ScrollBar() {
  Pic p(17, 40);
  p.RoundRect(2, 0, 13, 40, 3);
  p.Color(Grey(58), 0.9);
  cairo_fill(p.cr());
  p.Icon("ui/pan-up-symbolic", 2.5, 1, 12, Grey(170));
  p.Icon("ui/pan-down-symbolic", 2.5, 27, 12, Grey(170));
  p.Save("basic/scrollbar.png");
}

// Check box states in 20-pixel cells: unticked, ticked, unticked disabled, ticked disabled.
void CheckBoxes() {
  Pic p(80, 20);
  for (int i = 0; i < 4; ++i) {
    const bool ticked = i & 1, disabled = i >= 2;
    const double x = i * 20 + 2;
    cairo_t* cr = p.cr();
    p.RoundRect(x + 0.75, 2.75, 14.5, 14.5, 3);
    if (ticked) {
      p.Color(disabled ? kDisabled : kAccent);
      cairo_fill(cr);
      p.Icon("actions/object-select-symbolic", x + 1, 3, 14, disabled ? Grey(40) : kDark);
    } else {
      p.Color(Grey(20), 0.5);
      cairo_fill_preserve(cr);
      p.Color(disabled ? kDisabled : Grey(170));
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
    }
  }
  p.Save("basic/checkbox.png");
}

// Radio button states, as the check box.
void RadioButtons() {
  Pic p(80, 20);
  for (int i = 0; i < 4; ++i) {
    const bool checked = i & 1, disabled = i >= 2;
    const double cx = i * 20 + 10, cy = 10;
    cairo_t* cr = p.cr();
    cairo_arc(cr, cx, cy, 7.25, 0, 2 * M_PI);
    if (checked) {
      p.Color(disabled ? kDisabled : kAccent);
      cairo_fill(cr);
      cairo_arc(cr, cx, cy, 3, 0, 2 * M_PI);
      p.Color(disabled ? Grey(40) : kDark);
      cairo_fill(cr);
    } else {
      p.Color(Grey(20), 0.5);
      cairo_fill_preserve(cr);
      p.Color(disabled ? kDisabled : Grey(170));
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
    }
  }
  p.Save("basic/ratio.png");
}

// Tree expander collapsed and expanded; the expanded one is also a button's drop-down arrow.
void Expanders() {
  Pic p(32, 16);
  p.Icon("ui/pan-end-symbolic", 0, 0, 16, Grey(200));
  p.Icon("ui/pan-down-symbolic", 16, 0, 16, Grey(200));
  p.Save("basic/expand.png");
}

// Six 12-pixel marks: corner handle, edge handle (a ring, also the colour picker's marker),
// outer range handle, inner range and slider handle, a dot, the range offset marker.
void Indicators() {
  Pic p(72, 12);
  cairo_t* cr = p.cr();
  cairo_set_line_width(cr, 1);
  // 10: corner handle, a white square with a dark rim.
  p.FillRect(2, 2, 8, 8, Grey(20));
  p.FillRect(3, 3, 6, 6, Grey(245));
  // 11: ring centred on (5.5, 5.5).
  cairo_arc(cr, 12 + 5.5, 5.5, 4.5, 0, 2 * M_PI);
  p.Color(Grey(20));
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  cairo_arc(cr, 12 + 5.5, 5.5, 4.5, 0, 2 * M_PI);
  p.Color(Grey(245));
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  // 12: outer range handle, a triangle pointing up to the track.
  cairo_move_to(cr, 24 + 6, 1);
  cairo_line_to(cr, 24 + 11, 10.5);
  cairo_line_to(cr, 24 + 1, 10.5);
  cairo_close_path(cr);
  p.Color(Grey(235));
  cairo_fill_preserve(cr);
  p.Color(Grey(30));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // 13: round knob with an accent ring.
  cairo_arc(cr, 36 + 6, 6, 5, 0, 2 * M_PI);
  p.Color(Grey(235));
  cairo_fill_preserve(cr);
  p.Color(kAccent);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  // 14: a small accent dot.
  cairo_arc(cr, 48 + 6, 6, 3, 0, 2 * M_PI);
  p.Color(kAccent);
  cairo_fill(cr);
  // 15: offset marker, a triangle pointing down.
  cairo_move_to(cr, 60 + 1, 1.5);
  cairo_line_to(cr, 60 + 11, 1.5);
  cairo_line_to(cr, 60 + 6, 11);
  cairo_close_path(cr);
  p.Color(kAccent);
  cairo_fill_preserve(cr);
  p.Color(Grey(30));
  cairo_stroke(cr);
  p.Save("basic/indicator.png");
}

// Menu marks as coverage (menus tint them): submenu arrow, check mark, bullet.
void MenuMarks(const std::string& relative) {
  Pic p(48, 16);
  p.Icon("ui/pan-end-symbolic", 0, 0, 16, Grey(255));
  p.Icon("actions/object-select-symbolic", 16, 0, 16, Grey(255));
  cairo_arc(p.cr(), 32 + 8, 8, 3, 0, 2 * M_PI);
  p.Color(Grey(255));
  cairo_fill(p.cr());
  p.Save(relative, true);
}

// Panel pictures in 40-pixel cells: the framed plate behind picture buttons.
void PanelPictures() {
  Pic p(40, 40);
  p.RoundRect(0.5, 0.5, 39, 39, 6);
  p.Color(Grey(52));
  cairo_fill_preserve(p.cr());
  p.Color(kLine);
  cairo_set_line_width(p.cr(), 1);
  cairo_stroke(p.cr());
  p.Save("basic/mpanel.png");
}

// Keyboard-focus marker drawn at the top-left corner of the focused control.
void FocusMarker() {
  Pic p(14, 14);
  p.FillRect(0, 0, 14, 2, kAccent);
  p.FillRect(0, 0, 2, 14, kAccent);
  p.Save("basic/kbd.png");
}

// Pointing hand for clickable controls, 32 x 32, hot spot at the finger tip (11, 1).
void HandCursor() {
  Pic p(32, 32);
  cairo_t* cr = p.cr();
  cairo_move_to(cr, 9.5, 3);
  cairo_arc(cr, 11, 3, 1.5, M_PI, 0);
  cairo_line_to(cr, 12.5, 11);
  cairo_arc(cr, 14, 11.5, 1.5, M_PI, 0);
  cairo_line_to(cr, 15.5, 12);
  cairo_arc(cr, 17, 12.5, 1.5, M_PI, 0);
  cairo_line_to(cr, 18.5, 13);
  cairo_arc(cr, 20, 13.5, 1.5, M_PI, 0);
  cairo_line_to(cr, 21.5, 21);
  cairo_curve_to(cr, 21.5, 25, 19.5, 27.5, 16, 27.5);
  cairo_line_to(cr, 13.5, 27.5);
  cairo_curve_to(cr, 11, 27.5, 9.5, 26, 8, 24);
  cairo_line_to(cr, 4.5, 18.5);
  cairo_curve_to(cr, 3.5, 17, 4.5, 15.5, 6, 16.5);
  cairo_line_to(cr, 9.5, 19.5);
  cairo_close_path(cr);
  p.Color(Grey(255));
  cairo_fill_preserve(cr);
  p.Color(Grey(0));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  p.Save("basic/hand.png");
}

// The theme's colours, for a copy of these folders as a named theme (basic.<name>).
void ThemeConfig() {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d,%d", kThemeGreys[0], kThemeGreys[1], kThemeGreys[2],
                kThemeGreys[3], kThemeGreys[4], kThemeGreys[5], (int)std::lround(kAccent.r * 255),
                (int)std::lround(kAccent.g * 255), (int)std::lround(kAccent.b * 255));
  const std::string path = g_out + "/basic/config.txt";
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail("cannot write " + path);
  const unsigned char bom[2] = {0xFF, 0xFE};
  bool ok = std::fwrite(bom, 1, 2, f) == 2;
  for (const char* c = text; *c; ++c) {
    const unsigned char unit[2] = {(unsigned char)*c, 0};
    ok = ok && std::fwrite(unit, 1, 2, f) == 2;
  }
  if (std::fclose(f) != 0 || !ok) Fail("cannot write " + path);
}

// --- pictures of the skin folder ----------------------------------------------------------

// Program mark and name at the window's top-left corner (drawn at (-1, -1)).
void Title() {
  Pic p(180, 33);
  cairo_t* cr = p.cr();
  // The mark: an accent aperture ring with a notch.
  cairo_arc(cr, 17, 17, 7.5, 0, 2 * M_PI);
  p.Color(kAccent);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  cairo_move_to(cr, 20, 20);
  cairo_line_to(cr, 25.5, 25.5);
  cairo_stroke(cr);
  p.Text("Quorvane", 32, 22, 14, true, Grey(kThemeGreys[0]));
  p.Save("skin/title.png");
}

void WindowButtons() {
  const struct {
    const char* icon;
    const char* file;
  } kButtons[] = {{"ui/window-close-symbolic", "skin/close.png"},
                  {"ui/window-maximize-symbolic", "skin/maximal.png"},
                  {"ui/window-restore-symbolic", "skin/restore.png"},
                  {"ui/window-minimize-symbolic", "skin/minimal.png"}};
  for (const auto& b : kButtons) {
    Pic p(16, 16);
    if (p.Icon(b.icon, 0, 0, 16, kIcon)) p.Save(b.file);
  }
}

void HelpPicture() {
  // A question mark in a ring: the theme's own question icon is a diamond that reads as a
  // missing-glyph box, and its help icons are too busy at 16 pixels.
  Pic p(16, 16);
  cairo_t* cr = p.cr();
  cairo_arc(cr, 8, 8, 6.75, 0, 2 * M_PI);
  p.Color(kAccent);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  p.TextCentered("?", 0, 0, 16, 16, 10, true, kAccent);
  p.Save("skin/help.png");
}

// ---- Edit field context menu ------------------------------------------------------------
// The icons of the edit field's Copy, Cut, Paste, Undo and Redo rows, 16 pixels, drawn dark
// for the menus' light box.
void EditMenuIcons() {
  const struct {
    const char* icon;
    const char* file;
  } kRows[] = {{"actions/edit-copy-symbolic", "basic/menucopy.png"},
               {"actions/edit-cut-symbolic", "basic/menucut.png"},
               {"actions/edit-paste-symbolic", "basic/menupaste.png"},
               {"actions/edit-undo-symbolic", "basic/menuundo.png"},
               {"actions/edit-redo-symbolic", "basic/menuredo.png"}};
  for (const auto& row : kRows) {
    Pic p(16, 16);
    if (p.Icon(row.icon, 0, 0, 16, Grey(kThemeGreys[3]))) p.Save(row.file);
  }
}


// ---- Dialogs and the message box ----------------------------------------------------------
// The dialog frame is nine-sliced with its default corners: for 96 x 140 those are 31 x 42
// pixels, so the 40-row title band lies wholly in the top corners and the middle repeats plain.
void DialogFrame() {
  Pic p(96, 140);
  cairo_t* cr = p.cr();
  p.RoundRect(0.5, 0.5, 95, 139, 6);
  p.Color(kPanel);
  cairo_fill_preserve(cr);
  cairo_save(cr);
  cairo_clip(cr);
  p.FillRect(0, 0, 96, 40, kTitle);
  p.FillRect(0, 39, 96, 1, kLine, 0.8);
  p.FillRect(0, 0, 96, 2, kAccent);
  cairo_restore(cr);
  p.RoundRect(0.5, 0.5, 95, 139, 6);
  p.Color(kLine);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  p.Save("basic/dialogframe.png");
}

// The small mark in a dialog's title: the program's aperture ring.
void DialogIcon() {
  Pic p(20, 20);
  cairo_t* cr = p.cr();
  cairo_arc(cr, 10, 10, 6.5, 0, 2 * M_PI);
  p.Color(kAccent);
  cairo_set_line_width(cr, 2.5);
  cairo_stroke(cr);
  cairo_move_to(cr, 12.5, 12.5);
  cairo_line_to(cr, 17, 17);
  cairo_stroke(cr);
  p.Save("basic/defwndicon.png");
}

// Message box icons, 64-pixel cells: information, question, warning question, error.
void MessageBoxIcons() {
  const struct {
    const char* icon;
    Rgb colour;
  } kCells[] = {{"status/dialog-information-symbolic", kAccent},
                {"status/dialog-question-symbolic", kAccent},
                {"status/dialog-warning-symbolic", Rgb{250 / 255.0, 190 / 255.0, 80 / 255.0}},
                {"status/dialog-error-symbolic", Rgb{240 / 255.0, 100 / 255.0, 90 / 255.0}}};
  Pic p(4 * 64, 64);
  bool ok = true;
  for (int i = 0; i < 4; ++i) ok = p.Icon(kCells[i].icon, i * 64 + 8, 8, 48, kCells[i].colour) && ok;
  if (ok) p.Save("skin/messagebox.png");
}

// Tooltip box (nine-sliced, translucent) and the small pointer that joins it to its point.
void TipPictures() {
  Pic box(28, 28);
  box.RoundRect(0.5, 0.5, 27, 27, 4);
  box.Color(Grey(38), 236 / 255.0);
  cairo_fill_preserve(box.cr());
  box.Color(Grey(96));
  cairo_set_line_width(box.cr(), 1);
  cairo_stroke(box.cr());
  box.Save("basic/tip.png");

  Pic pointer(12, 7);
  cairo_move_to(pointer.cr(), 6, 0);
  cairo_line_to(pointer.cr(), 12, 7);
  cairo_line_to(pointer.cr(), 0, 7);
  cairo_close_path(pointer.cr());
  pointer.Color(Grey(38), 236 / 255.0);
  cairo_fill(pointer.cr());
  pointer.Save("basic/tippoint.png");
}


// --- value controls, picture view and property list ----------------------------------------

// Slider track, nine-sliced with 25-pixel ends and 5-pixel caps: a dark pill whose ends sit
// under the minus and plus buttons. The thumb ramp is painted over rows 3 to 16.
void SliderBar() {
  Pic p(60, 20);
  p.RoundRect(0.5, 2.5, 59, 15, 7.5);
  p.Color(Grey(30));
  cairo_fill_preserve(p.cr());
  p.Color(kLine);
  cairo_set_line_width(p.cr(), 1);
  cairo_stroke(p.cr());
  p.Save("basic/sliderbar.png");
}

// Slider thumb, 14 x 14: a light knob with an accent rim.
void SliderThumb() {
  Pic p(14, 14);
  cairo_arc(p.cr(), 7, 7, 5.8, 0, 2 * M_PI);
  p.Color(Grey(235));
  cairo_fill_preserve(p.cr());
  p.Color(kAccent);
  cairo_set_line_width(p.cr(), 1.6);
  cairo_stroke(p.cr());
  p.Save("basic/slider.png");
}

// The slider's minus and plus pictures.
void SliderButtons() {
  const struct {
    const char* icon;
    const char* file;
  } kButtons[] = {{"actions/list-add-symbolic", "skin/add.png"}, {"actions/list-remove-symbolic", "skin/sub.png"}};
  for (const auto& b : kButtons) {
    Pic p(16, 16);
    if (p.Icon(b.icon, 2, 2, 12, kIcon)) p.Save(b.file);
  }
}

// Picture view tools in 28-pixel cells: zoom in, zoom out, (unused), real size, best fit.
void PicViewTools() {
  Pic p(5 * 28, 28);
  const char* icons[] = {"actions/zoom-in-symbolic", "actions/zoom-out-symbolic", nullptr,
                         "actions/zoom-original-symbolic", "actions/zoom-fit-best-symbolic"};
  bool ok = true;
  for (int i = 0; i < 5; ++i)
    if (icons[i]) ok &= p.Icon(icons[i], i * 28 + 6, 6, 16, kIcon);
  if (ok) p.Save("skin/picviewtool.png");
}

// Pencil of the editable property rows.
void PropertyPencil() {
  Pic p(16, 16);
  if (p.Icon("actions/document-edit-symbolic", 1, 1, 14, Grey(200))) p.Save("skin/propedit.png");
}

// ---- Tab frames --------------------------------------------------------------------------
// The scroll arrows of a tab strip that overflows: 16-pixel chevrons on the 20-pixel buttons.
void TabArrows() {
  const struct {
    const char* icon;
    const char* file;
  } kArrows[] = {{"ui/pan-start-symbolic", "skin/left.png"}, {"ui/pan-end-symbolic", "skin/right.png"}};
  for (const auto& a : kArrows) {
    Pic p(16, 16);
    if (p.Icon(a.icon, 0, 0, 16, kIcon)) p.Save(a.file);
  }
}

// ---- File dialogs ------------------------------------------------------------------------
// 16-pixel cells of the places pane and the file list: folder, file, picture, home, desktop,
// documents, downloads, pictures folder, fixed drive, removable drive, remembered folder.
void FileDialogIcons() {
  const char* kCells[] = {"places/folder-symbolic",          "mimetypes/text-x-generic-symbolic",
                          "mimetypes/image-x-generic-symbolic", "places/user-home-symbolic",
                          "places/user-desktop-symbolic",    "places/folder-documents-symbolic",
                          "places/folder-download-symbolic", "places/folder-pictures-symbolic",
                          "devices/drive-harddisk-symbolic", "devices/media-removable-symbolic",
                          "places/user-bookmarks-symbolic"};
  const int n = (int)(sizeof(kCells) / sizeof(kCells[0]));
  Pic p(16 * n, 16);
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    // Folders in the accent colour so they stand apart from files at a glance.
    const bool folder = i == 0 || (i >= 3 && i <= 7) || i == 10;
    ok = p.Icon(kCells[i], i * 16, 0, 16, folder ? kAccent : kIcon) && ok;
  }
  if (ok) p.Save("basic/filedlgicons.png");
}

// The main tab frame, nine-sliced: the header strip (34 rows) on the window's ground, then
// a raised panel with rounded corners that the pages lie on; the slices keep the corners.
void MainTabFrame() {
  Pic p(60, 140);
  p.FillRect(0, 0, 60, 140, kWindow);
  p.RoundRect(0.5, 34.5, 59, 105, 6);
  p.Color(kPanel);
  cairo_fill_preserve(p.cr());
  p.Color(kLine);
  cairo_set_line_width(p.cr(), 1);
  cairo_stroke(p.cr());
  p.Save("skin/maintabframe.png");
}

// The window icon: the program's aperture mark, light on a dark rounded square.
void WindowIcon() {
  Pic p(64, 64);
  cairo_t* cr = p.cr();
  p.RoundRect(2, 2, 60, 60, 12);
  p.Color(kTitle);
  cairo_fill_preserve(cr);
  p.Color(kLine);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  cairo_arc(cr, 29, 29, 15, 0, 2 * M_PI);
  p.Color(kAccent);
  cairo_set_line_width(cr, 6);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 36, 36);
  cairo_line_to(cr, 48, 48);
  cairo_stroke(cr);
  p.Save("skin/appicon.png");
}


// --- the album's photo grid ---------------------------------------------------------------

// File-type badges, one 20 x 16 cell per type in type order: JPEG, BMP, GIF, PNG, TIFF, TGA,
// PCX, camera RAW, project file. RAW and projects stand out in the accent.
void PhotoTypeBadges() {
  static const char* const kLabels[] = {"JPG", "BMP", "GIF", "PNG", "TIF", "TGA", "PCX", "RAW", "QW"};
  constexpr int kCell = 20, kHeight = 16, kCount = 9;
  Pic p(kCell * kCount, kHeight);
  for (int i = 0; i < kCount; ++i) {
    const bool accent = i >= 7;
    const double x = i * kCell;
    p.RoundRect(x + 1, 2, kCell - 2, kHeight - 4, 2.5);
    p.Color(accent ? kAccent : Grey(196), 0.95);
    cairo_fill(p.cr());
    p.TextCentered(kLabels[i], x + 1, 2, kCell - 2, kHeight - 4, 6.5, true, kDark);
  }
  p.Save("skin/imgtype.png");
}

// The picture of a file whose thumbnail is not made yet (or cannot be): a picture icon on a
// quiet plate, 200 pixels square like the thumbnails.
void UnknownThumb() {
  constexpr int kSide = 200;
  Pic p(kSide, kSide);
  p.RoundRect(30, 30, kSide - 60, kSide - 60, 10);
  p.Color(kPanel);
  cairo_fill_preserve(p.cr());
  p.Color(kLine);
  cairo_set_line_width(p.cr(), 2);
  cairo_stroke(p.cr());
  if (p.Icon("mimetypes/image-x-generic-symbolic", 70, 70, 60, Grey(120))) p.Save("skin/unknownthumb.png");
}

// The EXIF mark over a photo's top-left corner.
void ExifBadge() {
  Pic p(30, 14);
  p.RoundRect(0.5, 0.5, 29, 13, 3);
  p.Color(kDark, 0.85);
  cairo_fill_preserve(p.cr());
  p.Color(kAccent);
  cairo_set_line_width(p.cr(), 1);
  cairo_stroke(p.cr());
  p.TextCentered("EXIF", 0, 0, 30, 14, 8, true, kAccent);
  p.Save("skin/exif.png");
}

// The faint camera in the grid's bottom-right corner.
void GridCorner() {
  Pic p(120, 96);
  if (p.Icon("devices/camera-photo-symbolic", 24, 8, 80, Grey(255), 0.07)) p.Save("skin/camera.png");
}

// ---- Edit view ---------------------------------------------------------------------------
// The edit view's tool bar: 38-pixel cells. Cells 0-3 (zoom in, zoom out, real size, best
// fit) are halved by the view, so their icons are drawn large; then save, fix-it wizard (a wand),
// photo information, (unused), add a picture as a layer, (unused), print.
void EditViewStrip() {
  Pic p(11 * 38, 38);
  const char* icons[] = {"actions/zoom-in-symbolic",     "actions/zoom-out-symbolic",
                         "actions/zoom-original-symbolic", "actions/zoom-fit-best-symbolic",
                         "actions/document-save-symbolic", nullptr,
                         "actions/help-about-symbolic",  nullptr,
                         "actions/insert-image-symbolic", nullptr,
                         "actions/document-print-symbolic"};
  bool ok = true;
  for (int i = 0; i < 11; ++i) {
    if (!icons[i]) continue;
    const double size = i < 4 ? 30 : 22;
    ok &= p.Icon(icons[i], i * 38 + (38 - size) / 2, (38 - size) / 2, size, kIcon);
  }
  // The fix-it wizard: a wand with a four-pointed sparkle at its tip.
  cairo_t* cr = p.cr();
  const double wx = 5 * 38;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  p.Color(kIcon);
  cairo_set_line_width(cr, 3);
  cairo_move_to(cr, wx + 9, 30);
  cairo_line_to(cr, wx + 22, 17);
  cairo_stroke(cr);
  const double sx = wx + 26, sy = 12;
  cairo_move_to(cr, sx, sy - 7);
  cairo_line_to(cr, sx + 2, sy - 2);
  cairo_line_to(cr, sx + 7, sy);
  cairo_line_to(cr, sx + 2, sy + 2);
  cairo_line_to(cr, sx, sy + 7);
  cairo_line_to(cr, sx - 2, sy + 2);
  cairo_line_to(cr, sx - 7, sy);
  cairo_line_to(cr, sx - 2, sy - 2);
  cairo_close_path(cr);
  cairo_fill(cr);
  if (ok) p.Save("skin/editview.png");
}

// The selection bar's 16-pixel cells: select none, feather, smart erase, more, magnetic.
void SelectionStrip() {
  Pic p(5 * 16, 16);
  cairo_t* cr = p.cr();
  bool ok = p.Icon("actions/edit-clear-symbolic", 1, 1, 14, kIcon);
  // Feather: a disc fading to its edge.
  cairo_pattern_t* soft = cairo_pattern_create_radial(24, 8, 1, 24, 8, 7);
  cairo_pattern_add_color_stop_rgba(soft, 0, kIcon.r, kIcon.g, kIcon.b, 1);
  cairo_pattern_add_color_stop_rgba(soft, 1, kIcon.r, kIcon.g, kIcon.b, 0);
  cairo_set_source(cr, soft);
  cairo_arc(cr, 24, 8, 7, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(soft);
  // Smart erase: a dashed frame with a cross.
  p.Color(kIcon);
  cairo_set_line_width(cr, 1);
  const double dash[] = {2, 2};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_rectangle(cr, 34.5, 2.5, 11, 11);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_line_width(cr, 1.6);
  cairo_move_to(cr, 37, 5);
  cairo_line_to(cr, 43, 11);
  cairo_move_to(cr, 43, 5);
  cairo_line_to(cr, 37, 11);
  cairo_stroke(cr);
  ok &= p.Icon("actions/view-more-symbolic", 49, 1, 14, kIcon);
  // Magnet: a horseshoe with light tips.
  cairo_set_line_width(cr, 3.2);
  p.Color(kIcon);
  cairo_arc(cr, 72, 7, 4.5, 0, M_PI);
  cairo_stroke(cr);
  cairo_move_to(cr, 67.5, 7);
  cairo_line_to(cr, 67.5, 2);
  cairo_move_to(cr, 76.5, 7);
  cairo_line_to(cr, 76.5, 2);
  cairo_stroke(cr);
  p.FillRect(65.9, 1, 3.2, 2.5, kAccent);
  p.FillRect(74.9, 1, 3.2, 2.5, kAccent);
  if (ok) p.Save("skin/selection.png");
}

// The algorithm dialogs' view buttons, 16-pixel cells: before, after, side by side,
// one above the other, preview, blend mode, mask active, mask inactive.
void ViewModeStrip() {
  Pic p(8 * 16, 16);
  cairo_t* cr = p.cr();
  cairo_set_line_width(cr, 1);
  auto frame = [&](double x) {
    p.Color(kIcon);
    cairo_rectangle(cr, x + 1.5, 2.5, 13, 11);
    cairo_stroke(cr);
  };
  frame(0);
  p.FillRect(2, 3, 6, 10, kIcon);
  frame(16);
  p.FillRect(24, 3, 6, 10, kAccent);
  frame(32);
  p.FillRect(34, 3, 6, 10, kIcon);
  p.FillRect(40, 3, 6, 10, kAccent);
  frame(48);
  p.FillRect(50, 3, 12, 5, kIcon);
  p.FillRect(50, 8, 12, 5, kAccent);
  bool ok = p.Icon("actions/view-reveal-symbolic", 65, 1, 14, kIcon);
  // Blend mode: two overlapping discs.
  p.Color(kIcon, 0.9);
  cairo_arc(cr, 86, 8, 4.5, 0, 2 * M_PI);
  cairo_fill(cr);
  p.Color(kAccent, 0.8);
  cairo_arc(cr, 90, 8, 4.5, 0, 2 * M_PI);
  cairo_fill(cr);
  for (int i = 0; i < 2; ++i) {
    const double x = 96 + i * 16;
    p.Color(i == 0 ? kAccent : kDisabled);
    cairo_rectangle(cr, x + 1.5, 2.5, 13, 11);
    cairo_stroke(cr);
    cairo_arc(cr, x + 8, 8, 3.5, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  if (ok) p.Save("basic/viewmode.png");
}

// ---- Save panel ----------------------------------------------------------------------------
// The save panel's 48-pixel cells: project (stacked layers), JPEG, PNG, over the original
// (a disk with a return arrow), other formats; all on a picture sheet, the format named on it.
void SaveStrip() {
  Pic p(5 * 48, 48);
  cairo_t* cr = p.cr();
  auto sheet = [&](double x, const char* label) {
    p.Color(kIcon);
    p.RoundRect(x + 9, 6, 30, 36, 3);
    cairo_fill(cr);
    p.FillRect(x + 12, 9, 24, 16, Grey(70));
    p.Color(kAccent);
    cairo_move_to(cr, x + 13, 24);
    cairo_line_to(cr, x + 20, 15);
    cairo_line_to(cr, x + 25, 21);
    cairo_line_to(cr, x + 29, 17);
    cairo_line_to(cr, x + 35, 24);
    cairo_close_path(cr);
    cairo_fill(cr);
    if (label) p.TextCentered(label, x + 9, 27, 30, 13, 10, true, kDark);
  };
  // Project: three offset layers.
  for (int i = 2; i >= 0; --i) {
    const double o = i * 5;
    p.Color(i == 0 ? kAccent : kIcon, i == 0 ? 1.0 : 0.55 + 0.2 * (2 - i));
    p.RoundRect(6 + o, 16 - o, 26, 22, 2);
    cairo_fill(cr);
  }
  p.FillRect(9, 19, 20, 16, Grey(70));
  p.Color(kIcon);
  cairo_move_to(cr, 10, 34);
  cairo_line_to(cr, 17, 25);
  cairo_line_to(cr, 22, 30);
  cairo_line_to(cr, 28, 34);
  cairo_close_path(cr);
  cairo_fill(cr);
  sheet(48, "JPG");
  sheet(96, "PNG");
  bool ok = p.Icon("actions/document-save-symbolic", 144 + 8, 8, 32, kIcon);
  sheet(192, "...");
  if (ok) p.Save("skin/save.png");
}

// Between the save panel and the preset list: a bracket with an arrow pointing at the list,
// saying that the presets save as JPEG too.
void SaveIncludePicture() {
  Pic p(24, 96);
  cairo_t* cr = p.cr();
  p.Color(kLine);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, 3, 4);
  cairo_line_to(cr, 9, 4);
  cairo_line_to(cr, 9, 92);
  cairo_line_to(cr, 3, 92);
  cairo_stroke(cr);
  p.Color(kAccent);
  cairo_move_to(cr, 9, 48);
  cairo_line_to(cr, 16, 48);
  cairo_stroke(cr);
  cairo_move_to(cr, 22, 48);
  cairo_line_to(cr, 14, 42);
  cairo_line_to(cr, 14, 54);
  cairo_close_path(cr);
  cairo_fill(cr);
  p.Save("skin/include.png");
}

// The editor's program cursors, 32 x 32: black shapes with a white rim so they show on any
// photo; the hot spots are where the view expects them.
void Cursors() {
  auto outline = [](cairo_t* cr) {
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  };
  auto lasso = [&](cairo_t* cr) {  // polygon lasso, tip at (9, 25)
    cairo_move_to(cr, 9, 25);
    cairo_line_to(cr, 4, 12);
    cairo_line_to(cr, 12, 4);
    cairo_line_to(cr, 24, 8);
    cairo_line_to(cr, 20, 18);
    cairo_close_path(cr);
    outline(cr);
  };
  auto freehand = [&](cairo_t* cr) {  // free-hand loop ending in a pen tip at (10, 18)
    cairo_move_to(cr, 10, 18);
    cairo_curve_to(cr, 2, 14, 4, 3, 14, 3);
    cairo_curve_to(cr, 26, 3, 26, 14, 16, 15);
    outline(cr);
  };
  auto pen = [&](cairo_t* cr, double tx, double ty) {  // a pen whose tip is at (tx, ty)
    cairo_move_to(cr, tx, ty);
    cairo_line_to(cr, tx + 3, ty - 8);
    cairo_line_to(cr, tx + 16, ty - 21);
    cairo_line_to(cr, tx + 21, ty - 16);
    cairo_line_to(cr, tx + 8, ty - 3);
    cairo_close_path(cr);
    outline(cr);
  };
  auto plus = [&](cairo_t* cr, double x, double y) {
    cairo_move_to(cr, x - 4, y);
    cairo_line_to(cr, x + 4, y);
    cairo_move_to(cr, x, y - 4);
    cairo_line_to(cr, x, y + 4);
    outline(cr);
  };
  auto minus = [&](cairo_t* cr, double x, double y) {
    cairo_move_to(cr, x - 4, y);
    cairo_line_to(cr, x + 4, y);
    outline(cr);
  };
  auto ring = [&](cairo_t* cr, double x, double y, double r, bool filled) {
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    if (filled) {
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      cairo_fill_preserve(cr);
    }
    outline(cr);
  };
  auto disc = [&](cairo_t* cr, double x, double y) {
    cairo_arc(cr, x, y, 9, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0.15, 0.15, 0.15, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
  };
  auto mark = [&](cairo_t* cr, Rgb c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 1);
    cairo_set_line_width(cr, 2);
  };
  const struct {
    int id;
    std::function<void(cairo_t*)> draw;
  } kCursors[] = {
      {145, [&](cairo_t* cr) { lasso(cr); }},
      {146, [&](cairo_t* cr) { lasso(cr); plus(cr, 25, 24); }},
      {147, [&](cairo_t* cr) { lasso(cr); minus(cr, 25, 24); }},
      {148, [&](cairo_t* cr) { lasso(cr); ring(cr, 24, 24, 3.5, false); }},
      {149, [&](cairo_t* cr) {  // crop marks, crossing at (7, 9)
         cairo_move_to(cr, 7, 1);
         cairo_line_to(cr, 7, 24);
         cairo_line_to(cr, 30, 24);
         cairo_move_to(cr, 1, 9);
         cairo_line_to(cr, 24, 9);
         cairo_line_to(cr, 24, 30);
         outline(cr);
         const double dash[] = {2, 2};
         cairo_set_dash(cr, dash, 2, 0);
         cairo_rectangle(cr, 11.5, 12.5, 9, 8);
         cairo_set_source_rgba(cr, 0, 0, 0, 1);
         cairo_set_line_width(cr, 1);
         cairo_stroke(cr);
         cairo_set_dash(cr, nullptr, 0, 0);
       }},
      {188, [&](cairo_t* cr) { ring(cr, 16, 9, 6, false); }},
      {193, [&](cairo_t* cr) { freehand(cr); pen(cr, 10, 18); }},
      {194, [&](cairo_t* cr) { freehand(cr); pen(cr, 10, 18); plus(cr, 25, 25); }},
      {195, [&](cairo_t* cr) { freehand(cr); pen(cr, 10, 18); minus(cr, 25, 25); }},
      {196, [&](cairo_t* cr) { pen(cr, 7, 19); }},
      {197, [&](cairo_t* cr) { pen(cr, 6, 20); ring(cr, 20, 24, 3.5, false); }},
      {198, [&](cairo_t* cr) { pen(cr, 6, 20); ring(cr, 20, 24, 3.5, true); }},
      {199, [&](cairo_t* cr) {
         disc(cr, 16, 13);
         cairo_move_to(cr, 11, 18);
         cairo_line_to(cr, 21, 8);
         mark(cr, Grey(230));
         cairo_stroke(cr);
       }},
      {212, [&](cairo_t* cr) {
         disc(cr, 11, 13);
         cairo_move_to(cr, 8, 10);
         cairo_line_to(cr, 14, 16);
         cairo_move_to(cr, 14, 10);
         cairo_line_to(cr, 8, 16);
         mark(cr, Rgb{0.95, 0.35, 0.3});
         cairo_stroke(cr);
       }},
      {213, [&](cairo_t* cr) {
         disc(cr, 11, 13);
         cairo_move_to(cr, 7, 13);
         cairo_line_to(cr, 10, 16);
         cairo_line_to(cr, 15, 9);
         mark(cr, Rgb{0.4, 0.9, 0.45});
         cairo_stroke(cr);
       }},
      {214, [&](cairo_t* cr) {
         disc(cr, 11, 13);
         cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
         cairo_set_font_size(cr, 12);
         cairo_set_source_rgba(cr, 1, 0.85, 0.3, 1);
         cairo_move_to(cr, 7.5, 17.5);
         cairo_show_text(cr, "?");
       }},
      {218, [&](cairo_t* cr) {  // a pouring wedge, tip at (8, 9)
         cairo_move_to(cr, 8, 9);
         cairo_line_to(cr, 26, 4);
         cairo_line_to(cr, 26, 22);
         cairo_close_path(cr);
         cairo_set_source_rgba(cr, 0, 0, 0, 1);
         cairo_fill_preserve(cr);
         outline(cr);
       }},
  };
  for (const auto& c : kCursors) {
    Pic p(32, 32);
    cairo_set_line_cap(p.cr(), CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(p.cr(), CAIRO_LINE_JOIN_ROUND);
    c.draw(p.cr());
    p.Save("basic/cursor" + std::to_string(c.id) + ".png");
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: skingen <program folder> [icon theme folder]\n");
    return 2;
  }
  g_out = argv[1];
  g_icons = argc > 2 ? argv[2] : "/usr/share/icons/Adwaita/scalable";
  const std::vector<std::function<void()>> steps = {
      Frame, ButtonPlate, RoundFrame, TabHighlight, Digits, SmallDigits, ScrollBar, CheckBoxes, RadioButtons,
      Expanders, Indicators, [] { MenuMarks("basic/menuicon.png"); }, PanelPictures, FocusMarker, HandCursor,
      ThemeConfig, Title, WindowButtons, HelpPicture,
      // The menus' icon strip of the skin folder starts with the same marks.
      [] { MenuMarks("skin/menuicon.png"); },
      EditMenuIcons, DialogFrame, DialogIcon, MessageBoxIcons, TipPictures,
      SliderBar, SliderThumb, SliderButtons, PicViewTools, PropertyPencil, TabArrows, MainTabFrame, WindowIcon,
      FileDialogIcons,
      PhotoTypeBadges, UnknownThumb, ExifBadge, GridCorner,
      EditViewStrip, SelectionStrip, ViewModeStrip, Cursors, SaveStrip, SaveIncludePicture};
  for (const auto& step : steps) step();
  if (g_failures) {
    std::fprintf(stderr, "skingen: %d picture(s) failed\n", g_failures);
    return 1;
  }
  return 0;
}
