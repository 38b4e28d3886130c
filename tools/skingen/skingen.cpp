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

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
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

  // Opaque pixels as a JPEG (tip pictures are JPEG files).
  bool SaveJpeg(const std::string& relative, int quality = 88) {
    cairo_surface_flush(m_surface);
    const std::string path = g_out + "/" + relative;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      Fail("cannot write " + path);
      return false;
    }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = (JDIMENSION)m_w;
    c.image_height = (JDIMENSION)m_h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row((size_t)m_w * 3);
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    const int stride = cairo_image_surface_get_stride(m_surface);
    for (int y = 0; y < m_h; ++y) {
      const uint32_t* px = reinterpret_cast<const uint32_t*>(data + (size_t)y * stride);
      for (int x = 0; x < m_w; ++x) {
        row[(size_t)x * 3] = (unsigned char)((px[x] >> 16) & 255);
        row[(size_t)x * 3 + 1] = (unsigned char)((px[x] >> 8) & 255);
        row[(size_t)x * 3 + 2] = (unsigned char)(px[x] & 255);
      }
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
  }

  // Premultiplied ARGB pixels of row y; call Dirty() after writing them.
  uint32_t* Row(int y) {
    cairo_surface_flush(m_surface);
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(m_surface) +
                                       (size_t)y * cairo_image_surface_get_stride(m_surface));
  }
  void Dirty() { cairo_surface_mark_dirty(m_surface); }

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
  // 11: ring centred on (5.5, 5.5), kept to its own cell (its rim would reach into the corner
  // handle's last column).
  cairo_save(cr);
  cairo_rectangle(cr, 12, 0, 12, 12);
  cairo_clip(cr);
  cairo_arc(cr, 12 + 5.5, 5.5, 4.5, 0, 2 * M_PI);
  p.Color(Grey(20));
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  cairo_arc(cr, 12 + 5.5, 5.5, 4.5, 0, 2 * M_PI);
  p.Color(Grey(245));
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  cairo_restore(cr);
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

// ---- Album ---------------------------------------------------------------------------------
// Folder tree cells, 16 pixels: fixed drive, optical drive, (unused), removable drive, folder,
// folder holding pictures, then the collapsed and expanded glyphs of the rows.
void FolderTreeIcons() {
  const char* kCells[] = {"devices/drive-harddisk-symbolic", "devices/media-optical-symbolic", nullptr,
                          "devices/media-removable-symbolic", "places/folder-symbolic",
                          "places/folder-pictures-symbolic", "ui/pan-end-symbolic", "ui/pan-down-symbolic"};
  Pic p(8 * 16, 16);
  bool ok = true;
  for (int i = 0; i < 8; ++i) {
    if (!kCells[i]) continue;
    // One light grey for all: the selected row's band is in the accent colour.
    const double size = i >= 6 ? 12 : 16, off = (16 - size) / 2;
    ok = p.Icon(kCells[i], i * 16 + off, off, size, kIcon) && ok;
  }
  if (ok) p.Save("skin/foldertree.png");
}

// The folder page's buttons, 16-pixel icons for 20-pixel buttons.
void FolderButtons() {
  const struct {
    const char* icon;
    const char* file;
  } kButtons[] = {{"actions/go-previous-symbolic", "skin/prev.png"}, {"actions/go-next-symbolic", "skin/next.png"},
                  {"actions/go-up-symbolic", "skin/up.png"},         {"status/starred-symbolic", "skin/fav.png"},
                  {"actions/folder-new-symbolic", "skin/newfolder.png"}};
  for (const auto& b : kButtons) {
    Pic p(16, 16);
    if (p.Icon(b.icon, 0, 0, 16, kIcon)) p.Save(b.file);
  }
}

// The album's tool bar in 32-pixel cells: menu, view, edit, batch, batch print, the view
// modes (big thumbnails, thumbnails, list), the sort orders (name, date taken, modified),
// several photos, two unused cells, the cut-out wizard. message.png follows them in the
// album's icon list: the hint beside "select a photo".
void AlbumTools() {
  const char* kCells[] = {"actions/open-menu-symbolic",
                          "actions/view-reveal-symbolic",
                          "actions/document-edit-symbolic",
                          "actions/system-run-symbolic",
                          "devices/printer-symbolic",
                          "actions/view-grid-symbolic",
                          "actions/view-app-grid-symbolic",
                          "actions/view-list-symbolic",
                          "actions/view-sort-ascending-symbolic",
                          "mimetypes/x-office-calendar-symbolic",
                          "actions/document-open-recent-symbolic",
                          "actions/edit-copy-symbolic",
                          nullptr,
                          nullptr,
                          "actions/edit-cut-symbolic"};
  const int n = (int)(sizeof(kCells) / sizeof(kCells[0]));
  Pic p(32 * n, 32);
  bool ok = true;
  for (int i = 0; i < n; ++i)
    if (kCells[i]) ok = p.Icon(kCells[i], i * 32 + 4, 4, 24, kIcon) && ok;
  if (ok) p.Save("skin/albumtools.png");
  Pic m(32, 32);
  if (m.Icon("status/dialog-information-symbolic", 4, 4, 24, kAccent)) m.Save("skin/message.png");
}

// The grid's folder tile: a large folder in the accent colour on a soft plate, 200 x 200.
void FolderThumb() {
  Pic p(200, 200);
  p.RoundRect(4.5, 4.5, 191, 191, 12);
  p.Color(Grey(255), 0.06);
  cairo_fill(p.cr());
  if (p.Icon("places/folder-symbolic", 30, 30, 140, kAccent, 0.9)) p.Save("skin/folderthumb.png");
}

// The preview's side cursors (program cursors 201 and 202): a chevron in a ring, 32 x 32,
// pointing to the previous and the next photo; the hot spot is the middle.
void PreviewCursors() {
  for (int side = 0; side < 2; ++side) {
    Pic p(32, 32);
    cairo_t* cr = p.cr();
    cairo_arc(cr, 16, 16, 13, 0, 2 * M_PI);
    p.Color(Grey(20), 0.55);
    cairo_fill_preserve(cr);
    p.Color(Grey(255));
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    const double d = side == 0 ? -1 : 1;
    cairo_move_to(cr, 16 - 3 * d, 9);
    cairo_line_to(cr, 16 + 4 * d, 16);
    cairo_line_to(cr, 16 - 3 * d, 23);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    p.Save(side == 0 ? "basic/cursor201.png" : "basic/cursor202.png");
  }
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

// ---- Editor command panel and menus ----------------------------------------------------------
// Marks on the menus' light box: dark grey with a deep blue for details.
constexpr Rgb kMenuInk = Grey(kThemeGreys[3]);
constexpr Rgb kMenuBlue{30 / 255.0, 110 / 255.0, 190 / 255.0};

// The command panel's ground, nine-sliced with corners 80 x 68: a dark film strip whose
// sprocket holes run down both margins every 12 rows, so the 24-row middle band tiles
// seamlessly; a hairline at the right sets the column off from the photo.
void Film() {
  const int w = 180, h = 160;
  Pic p(w, h);
  cairo_t* cr = p.cr();
  cairo_pattern_t* ground = cairo_pattern_create_linear(0, 0, w, 0);
  cairo_pattern_add_color_stop_rgb(ground, 0, 30 / 255.0, 30 / 255.0, 30 / 255.0);
  cairo_pattern_add_color_stop_rgb(ground, 0.5, 38 / 255.0, 38 / 255.0, 38 / 255.0);
  cairo_pattern_add_color_stop_rgb(ground, 1, 30 / 255.0, 30 / 255.0, 30 / 255.0);
  cairo_set_source(cr, ground);
  cairo_paint(cr);
  cairo_pattern_destroy(ground);
  for (int y = 4; y + 6 <= h; y += 12) {
    for (double x : {8.0, 162.0}) {
      p.RoundRect(x + 0.5, y + 0.5, 9, 6, 1.5);
      p.Color(Grey(18));
      cairo_fill(cr);
    }
  }
  p.FillRect(w - 1, 0, 1, h, kLine);
  p.Save("skin/film.png");
}

// The command panel's category pictures, 80 x 64 cells: transform, exposure, colour,
// enhancement, masking.
void AdjustIcons() {
  Pic p(5 * 80, 64);
  cairo_t* cr = p.cr();
  bool ok = p.Icon("actions/object-rotate-right-symbolic", 0 * 80 + 18, 10, 44, kIcon);
  ok &= p.Icon("status/display-brightness-symbolic", 1 * 80 + 18, 10, 44, kIcon);
  // Colour: three overlapping light discs.
  const Rgb discs[3] = {{0.92, 0.35, 0.35}, {0.35, 0.8, 0.45}, {0.35, 0.55, 0.95}};
  const double cx = 2 * 80 + 40, cy = 33;
  for (int i = 0; i < 3; ++i) {
    const double a = -M_PI / 2 + i * 2 * M_PI / 3;
    cairo_arc(cr, cx + 9 * std::cos(a), cy + 9 * std::sin(a), 13, 0, 2 * M_PI);
    p.Color(discs[i], 0.75);
    cairo_fill(cr);
  }
  // Enhancement: a large and two small four-pointed sparkles.
  auto sparkle = [&](double x, double y, double r, Rgb c) {
    cairo_move_to(cr, x, y - r);
    cairo_curve_to(cr, x + r * 0.12, y - r * 0.12, x + r * 0.12, y - r * 0.12, x + r, y);
    cairo_curve_to(cr, x + r * 0.12, y + r * 0.12, x + r * 0.12, y + r * 0.12, x, y + r);
    cairo_curve_to(cr, x - r * 0.12, y + r * 0.12, x - r * 0.12, y + r * 0.12, x - r, y);
    cairo_curve_to(cr, x - r * 0.12, y - r * 0.12, x - r * 0.12, y - r * 0.12, x, y - r);
    cairo_close_path(cr);
    p.Color(c);
    cairo_fill(cr);
  };
  sparkle(3 * 80 + 36, 36, 20, kIcon);
  sparkle(3 * 80 + 56, 16, 8, kAccent);
  sparkle(3 * 80 + 58, 50, 6, kIcon);
  ok &= p.Icon("actions/edit-cut-symbolic", 4 * 80 + 18, 10, 44, kIcon);
  if (ok) p.Save("skin/adjust.png");
}

// The "menu" button's picture: three bars.
void MenuButton() {
  Pic p(20, 20);
  for (int i = 0; i < 3; ++i) {
    p.RoundRect(2.5, 4.5 + i * 5, 15, 2, 1);
    p.Color(kIcon);
    cairo_fill(p.cr());
  }
  p.Save("skin/menu.png");
}

// The editor menus' icons: 16-pixel cells 0-28 of the skin's menuicon.png (cell 0 unused).
void CommandMenuIcons() {
  const int kCells = 29;
  Pic p(kCells * 16, 16);
  cairo_t* cr = p.cr();
  bool ok = true;
  auto icon = [&](int cell, const char* name) { ok &= p.Icon(name, cell * 16 + 1, 1, 14, kMenuInk); };
  auto at = [&](int cell) {
    cairo_save(cr);
    cairo_translate(cr, cell * 16, 0);
    cairo_set_line_width(cr, 1.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  };
  auto ink = [&](Rgb c = kMenuInk) { p.Color(c); };
  auto done = [&] { cairo_restore(cr); };
  p.Icon("ui/pan-end-symbolic", 0, 0, 16, kMenuInk);
  // 1 barrel: a grid bulging outward.
  at(1);
  ink();
  cairo_rectangle(cr, 2.5, 2.5, 11, 11);
  cairo_stroke(cr);
  ink(kMenuBlue);
  cairo_move_to(cr, 8, 2.5);
  cairo_curve_to(cr, 11, 6, 11, 10, 8, 13.5);
  cairo_move_to(cr, 2.5, 8);
  cairo_curve_to(cr, 6, 5, 10, 5, 13.5, 8);
  cairo_stroke(cr);
  done();
  // 2 free crop: a tilted frame with its corners marked.
  at(2);
  ink();
  cairo_move_to(cr, 4, 2.5);
  cairo_line_to(cr, 14, 5);
  cairo_line_to(cr, 12, 13.5);
  cairo_line_to(cr, 2, 11);
  cairo_close_path(cr);
  cairo_stroke(cr);
  ink(kMenuBlue);
  for (auto pt : {std::pair{4.0, 2.5}, {14.0, 5.0}, {12.0, 13.5}, {2.0, 11.0}}) {
    cairo_arc(cr, pt.first, pt.second, 1.6, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  done();
  // 3 image size: a small and a large frame with an arrow between.
  at(3);
  ink();
  cairo_rectangle(cr, 1.5, 8.5, 5, 5);
  cairo_rectangle(cr, 4.5, 2.5, 10, 11);
  cairo_stroke(cr);
  ink(kMenuBlue);
  cairo_move_to(cr, 7, 9);
  cairo_line_to(cr, 12, 4.5);
  cairo_move_to(cr, 9, 4.5);
  cairo_line_to(cr, 12, 4.5);
  cairo_line_to(cr, 12, 7.5);
  cairo_stroke(cr);
  done();
  // 4 shape: a warped mesh.
  at(4);
  ink();
  // The middle lines bend out toward the lower right, as a push of the brush leaves them.
  for (int i = 0; i < 3; ++i) {
    const double v = 2.5 + i * 5.5, bend = i == 1 ? 4 : 1.5;
    cairo_move_to(cr, 1.5, v);
    cairo_curve_to(cr, 6, v + bend, 10, v + bend, 14.5, v);
    cairo_move_to(cr, v, 1.5);
    cairo_curve_to(cr, v + bend, 6, v + bend, 10, v, 14.5);
  }
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  done();
  // 5 crop: two crossing corner brackets.
  at(5);
  ink();
  cairo_move_to(cr, 4.5, 1);
  cairo_line_to(cr, 4.5, 11.5);
  cairo_line_to(cr, 15, 11.5);
  cairo_move_to(cr, 1, 4.5);
  cairo_line_to(cr, 11.5, 4.5);
  cairo_line_to(cr, 11.5, 15);
  cairo_set_line_width(cr, 1.8);
  cairo_stroke(cr);
  done();
  // 6 auto levels: a histogram stretched to both ends.
  at(6);
  ink();
  const double bars[6] = {4, 8, 11, 9, 6, 3};
  for (int i = 0; i < 6; ++i) cairo_rectangle(cr, 2 + i * 2, 14 - bars[i], 1.6, bars[i]);
  cairo_fill(cr);
  ink(kMenuBlue);
  cairo_move_to(cr, 1, 14.5);
  cairo_line_to(cr, 15, 14.5);
  cairo_stroke(cr);
  done();
  // 7 auto contrast: a half-dark disc.
  at(7);
  ink();
  cairo_arc(cr, 8, 8, 6, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_arc(cr, 8, 8, 6, M_PI / 2, 3 * M_PI / 2);
  cairo_fill(cr);
  done();
  // 8 visual choices: four tiles in shades.
  at(8);
  const double shades[4] = {0.25, 0.45, 0.65, 0.85};
  for (int i = 0; i < 4; ++i) {
    p.Color(Grey((int)(shades[i] * 200)));
    cairo_rectangle(cr, 2 + (i % 2) * 6.5, 2 + (i / 2) * 6.5, 5.5, 5.5);
    cairo_fill(cr);
  }
  done();
  // 9 point sampling: the eyedropper.
  icon(9, "actions/color-select-symbolic");
  // 10 film: a frame of film with its holes.
  at(10);
  ink();
  cairo_rectangle(cr, 2, 2, 12, 12);
  cairo_fill(cr);
  p.Color(Grey(235));
  for (int i = 0; i < 3; ++i) {
    cairo_rectangle(cr, 3, 3.5 + i * 3.7, 1.6, 1.8);
    cairo_rectangle(cr, 11.4, 3.5 + i * 3.7, 1.6, 1.8);
  }
  cairo_fill(cr);
  ink(kMenuBlue);
  cairo_rectangle(cr, 5.5, 4, 5, 8);
  cairo_fill(cr);
  done();
  // 11 curve: an S curve in a box.
  at(11);
  ink();
  cairo_rectangle(cr, 1.5, 1.5, 13, 13);
  cairo_stroke(cr);
  ink(kMenuBlue);
  cairo_move_to(cr, 2, 14);
  cairo_curve_to(cr, 8, 14, 8, 2, 14, 2);
  cairo_stroke(cr);
  done();
  // 12 hue curve: a curve over a hue band.
  at(12);
  for (int i = 0; i < 6; ++i) {
    const Rgb hues[6] = {{0.9, 0.3, 0.3}, {0.9, 0.8, 0.3}, {0.3, 0.8, 0.3}, {0.3, 0.8, 0.8}, {0.3, 0.4, 0.9}, {0.8, 0.3, 0.8}};
    p.Color(hues[i]);
    cairo_rectangle(cr, 1 + i * 2.33, 12, 2.4, 3);
    cairo_fill(cr);
  }
  ink();
  cairo_move_to(cr, 1.5, 9);
  cairo_curve_to(cr, 5, 2, 10, 12, 14.5, 4);
  cairo_stroke(cr);
  done();
  // 13 toning: a disc in two tones.
  at(13);
  p.Color(Rgb{0.6, 0.45, 0.3});
  cairo_arc(cr, 8, 8, 6.5, M_PI / 2, 3 * M_PI / 2);
  cairo_fill(cr);
  ink(kMenuBlue);
  cairo_arc(cr, 8, 8, 6.5, -M_PI / 2, M_PI / 2);
  cairo_fill(cr);
  done();
  // 14 noise reduction: speckles fading into a smooth side.
  at(14);
  ink();
  const double dots[8][2] = {{2, 3}, {5, 6}, {3, 10}, {6, 13}, {2, 7}, {6, 2}, {4, 14}, {7, 9}};
  for (const auto& d : dots) cairo_rectangle(cr, d[0], d[1], 1.5, 1.5);
  cairo_fill(cr);
  ink(kMenuBlue);
  cairo_rectangle(cr, 9, 2, 5, 12);
  cairo_fill(cr);
  done();
  // 15 skin: a face outline with a smoothing glint.
  at(15);
  ink();
  cairo_arc(cr, 8, 8, 6, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_arc(cr, 6, 7, 0.9, 0, 2 * M_PI);
  cairo_arc(cr, 10, 7, 0.9, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_arc(cr, 8, 9, 3, 0.2 * M_PI, 0.8 * M_PI);
  cairo_stroke(cr);
  done();
  // 16 starlight: a star with long rays.
  at(16);
  ink(kMenuBlue);
  cairo_set_line_width(cr, 1.1);
  cairo_move_to(cr, 8, 1);
  cairo_line_to(cr, 8, 15);
  cairo_move_to(cr, 1, 8);
  cairo_line_to(cr, 15, 8);
  cairo_move_to(cr, 4, 4);
  cairo_line_to(cr, 12, 12);
  cairo_move_to(cr, 12, 4);
  cairo_line_to(cr, 4, 12);
  cairo_stroke(cr);
  ink();
  cairo_arc(cr, 8, 8, 2.2, 0, 2 * M_PI);
  cairo_fill(cr);
  done();
  // 17 graduated filter: a box darkening toward its top.
  at(17);
  {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 2, 0, 14);
    cairo_pattern_add_color_stop_rgba(g, 0, kMenuInk.r, kMenuInk.g, kMenuInk.b, 1);
    cairo_pattern_add_color_stop_rgba(g, 1, kMenuInk.r, kMenuInk.g, kMenuInk.b, 0.05);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, 2, 2, 12, 12);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    ink();
    cairo_rectangle(cr, 1.5, 1.5, 13, 13);
    cairo_stroke(cr);
  }
  done();
  // 18 defog.
  icon(18, "status/weather-fog-symbolic");
  // 19 instant filters: a stack of frames.
  at(19);
  ink();
  cairo_rectangle(cr, 5.5, 1.5, 9, 8);
  cairo_rectangle(cr, 3.5, 3.5, 9, 8);
  cairo_stroke(cr);
  ink(kMenuBlue);
  cairo_rectangle(cr, 1, 6, 10, 9);
  cairo_fill(cr);
  done();
  // 20 smart erase: an eraser.
  at(20);
  ink();
  cairo_move_to(cr, 9, 2);
  cairo_line_to(cr, 14.5, 7.5);
  cairo_line_to(cr, 8, 14);
  cairo_line_to(cr, 2.5, 8.5);
  cairo_close_path(cr);
  cairo_stroke(cr);
  ink(kMenuBlue);
  cairo_move_to(cr, 5.75, 11.25);
  cairo_line_to(cr, 2.5, 8.5);
  cairo_line_to(cr, 5.75, 5.25);
  cairo_line_to(cr, 11, 10.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  done();
  // 21 diffuse glow: a soft disc.
  at(21);
  {
    cairo_pattern_t* g = cairo_pattern_create_radial(8, 8, 1, 8, 8, 7);
    cairo_pattern_add_color_stop_rgba(g, 0, kMenuBlue.r, kMenuBlue.g, kMenuBlue.b, 1);
    cairo_pattern_add_color_stop_rgba(g, 1, kMenuBlue.r, kMenuBlue.g, kMenuBlue.b, 0);
    cairo_set_source(cr, g);
    cairo_arc(cr, 8, 8, 7, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  done();
  // 22 wizard: the wand of the edit view's tool bar.
  at(22);
  ink();
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, 2, 14);
  cairo_line_to(cr, 9, 7);
  cairo_stroke(cr);
  ink(kMenuBlue);
  cairo_move_to(cr, 12, 0.5);
  cairo_line_to(cr, 13, 3);
  cairo_line_to(cr, 15.5, 4);
  cairo_line_to(cr, 13, 5);
  cairo_line_to(cr, 12, 7.5);
  cairo_line_to(cr, 11, 5);
  cairo_line_to(cr, 8.5, 4);
  cairo_line_to(cr, 11, 3);
  cairo_close_path(cr);
  cairo_fill(cr);
  done();
  icon(23, "actions/help-about-symbolic");
  icon(24, "actions/document-save-symbolic");
  icon(25, "actions/document-print-symbolic");
  icon(26, "actions/edit-undo-symbolic");
  icon(27, "actions/edit-redo-symbolic");
  // 28 apply on others: a step list fanning out to three photos.
  at(28);
  ink();
  cairo_rectangle(cr, 1.5, 5.5, 5, 5);
  cairo_stroke(cr);
  ink(kMenuBlue);
  for (int i = 0; i < 3; ++i) cairo_rectangle(cr, 10, 1.5 + i * 4.8, 4.5, 3.5);
  cairo_fill(cr);
  ink();
  cairo_move_to(cr, 7, 8);
  cairo_line_to(cr, 9.5, 3.2);
  cairo_move_to(cr, 7, 8);
  cairo_line_to(cr, 9.5, 8);
  cairo_move_to(cr, 7, 8);
  cairo_line_to(cr, 9.5, 12.8);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  done();
  if (ok) p.Save("skin/menuicon.png");
}

// ---- Tip pictures ---------------------------------------------------------------------------
// Small before-and-after pictures under <program folder>/tips: one landscape, its left half
// as it was and its right half as the command leaves it, split by a thin line.
constexpr int kTipW = 240, kTipH = 140;

void DrawTipScene(Pic& p, bool night = false) {
  cairo_t* cr = p.cr();
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, kTipH * 0.6);
  if (night) {
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.02, 0.03, 0.08);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.08, 0.1, 0.2);
  } else {
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.35, 0.55, 0.85);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.8, 0.88, 0.95);
  }
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  if (!night) {
    cairo_arc(cr, 26, 30, 12, 0, 2 * M_PI);
    p.Color(Rgb{1.0, 0.92, 0.6});
    cairo_fill(cr);
  }
  // Far hills, near hills, a meadow.
  cairo_move_to(cr, 0, 80);
  cairo_curve_to(cr, 50, 55, 90, 60, 130, 75);
  cairo_curve_to(cr, 170, 62, 210, 58, kTipW, 70);
  cairo_line_to(cr, kTipW, kTipH);
  cairo_line_to(cr, 0, kTipH);
  cairo_close_path(cr);
  p.Color(night ? Rgb{0.06, 0.08, 0.12} : Rgb{0.35, 0.5, 0.45});
  cairo_fill(cr);
  cairo_move_to(cr, 0, 100);
  cairo_curve_to(cr, 60, 85, 140, 110, kTipW, 92);
  cairo_line_to(cr, kTipW, kTipH);
  cairo_line_to(cr, 0, kTipH);
  cairo_close_path(cr);
  p.Color(night ? Rgb{0.04, 0.06, 0.05} : Rgb{0.35, 0.6, 0.25});
  cairo_fill(cr);
  // A tree.
  p.FillRect(58, 78, 4, 26, night ? Grey(10) : Rgb{0.35, 0.25, 0.15});
  cairo_arc(cr, 60, 72, 13, 0, 2 * M_PI);
  p.Color(night ? Rgb{0.03, 0.05, 0.04} : Rgb{0.2, 0.42, 0.18});
  cairo_fill(cr);
}

// Applies |f| (r, g, b in 0..1, x, y) to the pixels of columns x0 .. x1 - 1.
template <class F>
void MapPixels(Pic& p, int x0, int x1, F f) {
  for (int y = 0; y < p.h(); ++y) {
    uint32_t* row = p.Row(y);
    for (int x = x0; x < x1; ++x) {
      double c[3] = {((row[x] >> 16) & 255) / 255.0, ((row[x] >> 8) & 255) / 255.0, (row[x] & 255) / 255.0};
      f(c, x, y);
      auto q = [](double v) { return (uint32_t)std::lround(std::clamp(v, 0.0, 1.0) * 255); };
      row[x] = 0xFF000000u | (q(c[0]) << 16) | (q(c[1]) << 8) | q(c[2]);
    }
  }
  p.Dirty();
}

// A fixed pseudo-random value in -1..1 for a pixel.
double Noise(int x, int y) {
  uint32_t v = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u;
  v = (v ^ (v >> 13)) * 1274126177u;
  return ((v >> 8) & 0xFFFF) / 32767.5 - 1.0;
}

// Box blur of radius r over columns x0 .. x1 - 1 (whole picture as the source).
void BoxBlur(Pic& p, int x0, int x1, int r) {
  std::vector<uint32_t> src((size_t)p.w() * p.h());
  for (int y = 0; y < p.h(); ++y) std::memcpy(&src[(size_t)y * p.w()], p.Row(y), (size_t)p.w() * 4);
  MapPixels(p, x0, x1, [&](double* c, int x, int y) {
    double s[3] = {0, 0, 0};
    int n = 0;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const int sx = std::clamp(x + dx, 0, p.w() - 1), sy = std::clamp(y + dy, 0, p.h() - 1);
        const uint32_t v = src[(size_t)sy * p.w() + sx];
        s[0] += ((v >> 16) & 255) / 255.0;
        s[1] += ((v >> 8) & 255) / 255.0;
        s[2] += (v & 255) / 255.0;
        ++n;
      }
    for (int i = 0; i < 3; ++i) c[i] = s[i] / n;
  });
}

void SplitLine(Pic& p) { p.FillRect(kTipW / 2, 0, 1, kTipH, Grey(255), 0.9); }

void TipDemoPictures() {
  const int half = kTipW / 2;
  auto make = [&](const char* name, auto&& before, auto&& after, bool night = false) {
    Pic p(kTipW, kTipH);
    DrawTipScene(p, night);
    before(p);
    after(p);
    SplitLine(p);
    p.SaveJpeg(std::string("tips/") + name);
  };
  auto nothing = [](Pic&) {};
  auto grey = [](double* c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; };

  make("freecrop.jpg", nothing, [&](Pic& p) {
    cairo_t* cr = p.cr();
    const double d[] = {4, 3};
    cairo_set_dash(cr, d, 2, 0);
    cairo_move_to(cr, 20, 30);
    cairo_line_to(cr, 215, 18);
    cairo_line_to(cr, 225, 120);
    cairo_line_to(cr, 30, 128);
    cairo_close_path(cr);
    p.Color(Grey(255));
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
  });
  make("changeshape.jpg", nothing, [&](Pic& p) {
    cairo_t* cr = p.cr();
    p.Color(Grey(255), 0.7);
    cairo_set_line_width(cr, 1);
    for (int i = 1; i < 6; ++i) {
      const double v = i * kTipH / 6.0, u = half + i * half / 6.0;
      cairo_move_to(cr, half, v);
      cairo_curve_to(cr, half + 40, v - 10, half + 80, v + 10, kTipW, v);
      cairo_move_to(cr, u, 0);
      cairo_curve_to(cr, u + 8, 50, u - 8, 90, u, kTipH);
    }
    cairo_stroke(cr);
  });
  make("contentaware.jpg", nothing, [&](Pic& p) {
    // The right half shows the whole scene squeezed, the tree kept at its width.
    std::vector<uint32_t> src((size_t)kTipW * kTipH);
    for (int y = 0; y < kTipH; ++y) std::memcpy(&src[(size_t)y * kTipW], p.Row(y), kTipW * 4);
    for (int y = 0; y < kTipH; ++y) {
      uint32_t* row = p.Row(y);
      for (int x = half; x < kTipW; ++x) {
        const double t = (x - half) / (double)half;
        const int sx = t < 0.35 ? (int)(t / 0.35 * 40) : t < 0.55 ? 40 + (int)((t - 0.35) / 0.2 * 40)
                                                             : 80 + (int)((t - 0.55) / 0.45 * 159);
        row[x] = src[(size_t)y * kTipW + std::min(sx, kTipW - 1)];
      }
    }
    p.Dirty();
  });
  make("dynamicrange.jpg", [&](Pic& p) { MapPixels(p, 0, half, [](double* c, int, int) { for (int i = 0; i < 3; ++i) c[i] = c[i] * c[i] * 0.9; }); },
       [&](Pic& p) { MapPixels(p, half, kTipW, [](double* c, int, int) { for (int i = 0; i < 3; ++i) c[i] = std::sqrt(c[i]) * 0.85 + c[i] * 0.1; }); });
  make("hsbcurve.jpg", nothing, [&](Pic& p) {
    MapPixels(p, half, kTipW, [](double* c, int, int) { std::swap(c[1], c[2]); c[0] = std::min(1.0, c[0] * 1.1); });
  });
  make("tonemaker.jpg", nothing, [&](Pic& p) {
    MapPixels(p, half, kTipW, [&](double* c, int, int) {
      const double g = grey(c);
      c[0] = g * 1.08 + 0.06;
      c[1] = g * 0.92 + 0.03;
      c[2] = g * 0.7;
    });
  });
  make("nr.jpg", [&](Pic& p) { MapPixels(p, 0, half, [](double* c, int x, int y) { for (int i = 0; i < 3; ++i) c[i] += 0.16 * Noise(x * 3 + i, y); }); },
       nothing);
  make("jpegdeblock.jpg", [&](Pic& p) {
    std::vector<uint32_t> src((size_t)kTipW * kTipH);
    for (int y = 0; y < kTipH; ++y) std::memcpy(&src[(size_t)y * kTipW], p.Row(y), kTipW * 4);
    MapPixels(p, 0, half, [&](double* c, int x, int y) {
      const uint32_t v = src[(size_t)(y / 8 * 8) * kTipW + x / 8 * 8];
      c[0] = ((v >> 16) & 255) / 255.0;
      c[1] = ((v >> 8) & 255) / 255.0;
      c[2] = (v & 255) / 255.0;
    });
  }, nothing);
  make("smarterase.jpg", [&](Pic& p) {
    // A power pole spoils the left half; the right half is as the scene was.
    p.FillRect(90, 20, 3, 90, Grey(40));
    p.FillRect(80, 28, 23, 2, Grey(40));
  }, nothing);
  make("defog.jpg", [&](Pic& p) { MapPixels(p, 0, half, [](double* c, int, int) { for (int i = 0; i < 3; ++i) c[i] = c[i] * 0.45 + 0.5; }); },
       [&](Pic& p) { MapPixels(p, half, kTipW, [](double* c, int, int) { for (int i = 0; i < 3; ++i) c[i] = (c[i] - 0.5) * 1.15 + 0.5; }); });
  auto face = [&](Pic& p, bool blotchy) {
    cairo_t* cr = p.cr();
    cairo_arc(cr, half, 70, 42, 0, 2 * M_PI);
    p.Color(Rgb{0.93, 0.76, 0.64});
    cairo_fill(cr);
    if (blotchy)
      MapPixels(p, half - 45, half, [](double* c, int x, int y) {
        if (c[0] > 0.85 && c[2] < 0.7) {
          const double n = Noise(x / 3, y / 3);
          c[0] -= 0.1 * std::abs(n);
          c[1] -= 0.16 * std::abs(n);
          c[2] -= 0.12 * std::abs(n);
        }
      });
  };
  make("skinopt.jpg", [&](Pic& p) { face(p, true); }, nothing);
  make("skinoptbrush.jpg", [&](Pic& p) { face(p, true); }, [&](Pic& p) {
    cairo_arc(p.cr(), half + 22, 64, 12, 0, 2 * M_PI);
    p.Color(Grey(255), 0.9);
    cairo_set_line_width(p.cr(), 1.2);
    cairo_stroke(p.cr());
  });
  auto lights = [&](Pic& p, bool rays) {
    cairo_t* cr = p.cr();
    const double spots[5][2] = {{30, 90}, {75, 80}, {150, 95}, {195, 84}, {110, 40}};
    for (const auto& s : spots) {
      cairo_arc(cr, s[0], s[1], 2.2, 0, 2 * M_PI);
      p.Color(Rgb{1, 0.95, 0.8});
      cairo_fill(cr);
      if (!rays || s[0] < half) continue;
      cairo_set_line_width(cr, 1);
      for (int k = 0; k < 4; ++k) {
        const double a = k * M_PI / 4;
        cairo_move_to(cr, s[0] - 14 * std::cos(a), s[1] - 14 * std::sin(a));
        cairo_line_to(cr, s[0] + 14 * std::cos(a), s[1] + 14 * std::sin(a));
      }
      p.Color(Rgb{1, 0.95, 0.8}, 0.7);
      cairo_stroke(cr);
    }
  };
  make("starlight.jpg", [&](Pic& p) { lights(p, false); }, [&](Pic& p) { lights(p, true); }, true);
  make("gradient.jpg", nothing, [&](Pic& p) {
    MapPixels(p, half, kTipW, [](double* c, int, int y) {
      const double t = std::max(0.0, 1.0 - y / (kTipH * 0.6));
      c[0] = c[0] * (1 - 0.5 * t) + 0.35 * t * 0.5;
      c[1] = c[1] * (1 - 0.5 * t) + 0.2 * t * 0.5;
      c[2] = c[2] * (1 - 0.5 * t) + 0.1 * t * 0.5;
    });
  });
  make("diffuse.jpg", nothing, [&](Pic& p) {
    BoxBlur(p, half, kTipW, 3);
    MapPixels(p, half, kTipW, [](double* c, int, int) { for (int i = 0; i < 3; ++i) c[i] = 1 - (1 - c[i]) * 0.8; });
  });
}

// ---- Editor tools ----------------------------------------------------------------------------
// The tool page's 24-pixel cells (toolbar.png; cells 5 and 11 stay empty), its no-tool button
// and the history panel's 28-pixel cells: undo, redo, scheme robot, and the replayable mark in
// the top-left 16 x 16 of the last cell.
void ToolBarStrip() {
  constexpr int C = 24;
  Pic p(17 * C, C);
  cairo_t* cr = p.cr();
  const Rgb red{0.9, 0.25, 0.2};
  auto at = [&](int cell) {
    cairo_save(cr);
    cairo_translate(cr, cell * C, 0);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    p.Color(kIcon);
  };
  auto done = [&] { cairo_restore(cr); };
  auto dashed = [&](bool on) {
    const double d[] = {2.6, 2.2};
    cairo_set_dash(cr, on ? d : nullptr, on ? 2 : 0, 0);
  };
  auto dot = [&](double x, double y, double r = 1.8) {
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_fill(cr);
  };
  // 0 polygon selection: a dashed polygon with its corners marked.
  at(0);
  const double poly[][2] = {{4, 7}, {14, 3}, {20, 12}, {15, 20}, {5, 17}};
  dashed(true);
  cairo_move_to(cr, poly[0][0], poly[0][1]);
  for (const auto& q : poly) cairo_line_to(cr, q[0], q[1]);
  cairo_close_path(cr);
  cairo_stroke(cr);
  dashed(false);
  p.Color(kAccent);
  for (const auto& q : poly) dot(q[0], q[1]);
  done();
  // 1 rectangle selection.
  at(1);
  dashed(true);
  cairo_rectangle(cr, 3.5, 5.5, 17, 13);
  cairo_stroke(cr);
  done();
  // 2 ellipse selection.
  at(2);
  dashed(true);
  cairo_save(cr);
  cairo_translate(cr, 12, 12);
  cairo_scale(cr, 9, 7);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_stroke(cr);
  done();
  // 3 colour range: a dashed frame round three colour swatches.
  at(3);
  const Rgb swatch[3] = {{0.9, 0.3, 0.25}, {0.35, 0.75, 0.3}, {0.3, 0.55, 0.95}};
  for (int i = 0; i < 3; ++i) p.FillRect(4 + i * 6, 9, 5, 6, swatch[i]);
  p.Color(kIcon);
  dashed(true);
  cairo_set_line_width(cr, 1.2);
  cairo_rectangle(cr, 2.5, 6.5, 19, 11);
  cairo_stroke(cr);
  done();
  // 4 free-hand selection: a lasso loop with its rope.
  at(4);
  dashed(true);
  cairo_move_to(cr, 8, 15);
  cairo_curve_to(cr, 0, 12, 4, 3, 13, 3);
  cairo_curve_to(cr, 22, 3, 23, 12, 15, 14);
  cairo_curve_to(cr, 12, 15, 10, 15, 8, 15);
  cairo_stroke(cr);
  dashed(false);
  cairo_move_to(cr, 8, 15);
  cairo_curve_to(cr, 6, 18, 9, 20, 7, 22);
  cairo_stroke(cr);
  done();
  // 6 clone: a stamp over its print.
  at(6);
  p.Color(kAccent);
  cairo_rectangle(cr, 4, 19, 16, 2.5);
  cairo_fill(cr);
  p.Color(kIcon);
  cairo_arc(cr, 12, 5.5, 3.2, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_rectangle(cr, 10.5, 7, 3, 5);
  cairo_fill(cr);
  p.RoundRect(5, 12, 14, 5, 1.5);
  cairo_fill(cr);
  done();
  // 7 free paint: a brush with a wet tip.
  at(7);
  cairo_set_line_width(cr, 3);
  cairo_move_to(cr, 20, 3);
  cairo_line_to(cr, 11, 12);
  cairo_stroke(cr);
  p.Color(kAccent);
  cairo_move_to(cr, 11.5, 10.5);
  cairo_curve_to(cr, 14, 13, 12, 16, 9, 17);
  cairo_curve_to(cr, 7, 18, 5, 20, 3, 21);
  cairo_curve_to(cr, 4, 17, 5, 14, 7.5, 12.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  done();
  // 8 shape change: a grid bent by a drag.
  at(8);
  cairo_set_line_width(cr, 1.2);
  for (int i = 0; i < 4; ++i) {
    const double v = 4 + i * 5.33;
    cairo_move_to(cr, 3, v);
    cairo_curve_to(cr, 9, v + (i == 1 || i == 2 ? 4 : 1), 15, v + (i == 1 || i == 2 ? 4 : 1), 21, v);
    cairo_move_to(cr, v, 3);
    cairo_curve_to(cr, v + (i == 1 || i == 2 ? 3 : 1), 9, v + (i == 1 || i == 2 ? 3 : 1), 15, v, 21);
  }
  cairo_stroke(cr);
  p.Color(kAccent);
  dot(13.5, 13.5, 2.2);
  done();
  // 9 repair: a plaster across the picture.
  at(9);
  cairo_translate(cr, 12, 12);
  cairo_rotate(cr, -M_PI / 4);
  p.RoundRect(-10, -4, 20, 8, 4);
  cairo_stroke(cr);
  p.Color(kAccent);
  cairo_rectangle(cr, -3.5, -3, 7, 6);
  cairo_fill(cr);
  p.Color(kIcon);
  dot(-6.5, 0, 0.8);
  dot(6.5, 0, 0.8);
  done();
  // 10 red eye: an eye with a red pupil.
  at(10);
  cairo_move_to(cr, 2, 12);
  cairo_curve_to(cr, 7, 4, 17, 4, 22, 12);
  cairo_curve_to(cr, 17, 20, 7, 20, 2, 12);
  cairo_close_path(cr);
  cairo_stroke(cr);
  p.Color(red);
  dot(12, 12, 4.2);
  p.Color(kIcon);
  dot(13.5, 10.5, 1.1);
  done();
  // 12 crop: two crossing corner marks.
  at(12);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, 7, 2);
  cairo_line_to(cr, 7, 17);
  cairo_line_to(cr, 22, 17);
  cairo_move_to(cr, 2, 7);
  cairo_line_to(cr, 17, 7);
  cairo_line_to(cr, 17, 22);
  cairo_stroke(cr);
  done();
  // 13 free crop: a tilted frame with its corners marked.
  at(13);
  const double quad[][2] = {{5, 4}, {20, 6}, {18, 20}, {3, 17}};
  cairo_set_line_width(cr, 1.4);
  cairo_move_to(cr, quad[0][0], quad[0][1]);
  for (const auto& q : quad) cairo_line_to(cr, q[0], q[1]);
  cairo_close_path(cr);
  cairo_stroke(cr);
  p.Color(kAccent);
  for (const auto& q : quad) dot(q[0], q[1], 2);
  done();
  // 14 move: arrows to four sides.
  at(14);
  cairo_move_to(cr, 12, 3);
  cairo_line_to(cr, 12, 21);
  cairo_move_to(cr, 3, 12);
  cairo_line_to(cr, 21, 12);
  cairo_stroke(cr);
  const double heads[4][6] = {{12, 1.5, 8.5, 6, 15.5, 6}, {12, 22.5, 8.5, 18, 15.5, 18},
                              {1.5, 12, 6, 8.5, 6, 15.5}, {22.5, 12, 18, 8.5, 18, 15.5}};
  for (const auto& h : heads) {
    cairo_move_to(cr, h[0], h[1]);
    cairo_line_to(cr, h[2], h[3]);
    cairo_line_to(cr, h[4], h[5]);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  done();
  // 15 transform: a frame with its handles, a turned copy inside.
  at(15);
  cairo_set_line_width(cr, 1.2);
  cairo_rectangle(cr, 4.5, 4.5, 15, 15);
  cairo_stroke(cr);
  for (double x : {4.5, 19.5})
    for (double y : {4.5, 19.5}) p.FillRect(x - 2, y - 2, 4, 4, kIcon);
  p.Color(kAccent);
  cairo_translate(cr, 12, 12);
  cairo_rotate(cr, M_PI / 8);
  cairo_rectangle(cr, -4.5, -4.5, 9, 9);
  cairo_stroke(cr);
  done();
  // 16 text: a serif T.
  at(16);
  p.TextCentered("T", 0, 0, C, C, 19, true, kIcon);
  done();
  p.Save("skin/toolbar.png");

  // No tool: the arrow pointer.
  Pic no(C, C);
  cairo_t* nc = no.cr();
  cairo_move_to(nc, 7, 3);
  cairo_line_to(nc, 7, 19);
  cairo_line_to(nc, 11, 15.5);
  cairo_line_to(nc, 14, 21.5);
  cairo_line_to(nc, 16.5, 20.3);
  cairo_line_to(nc, 13.6, 14.4);
  cairo_line_to(nc, 18.5, 14.2);
  cairo_close_path(nc);
  no.Color(kIcon);
  cairo_fill_preserve(nc);
  no.Color(Grey(20));
  cairo_set_line_width(nc, 1);
  cairo_stroke(nc);
  no.Save("skin/no.png");
}

void HistoryStrip() {
  constexpr int C = 28;
  Pic p(4 * C, C);
  bool ok = p.Icon("actions/edit-undo-symbolic", 6, 6, 16, kIcon);
  ok &= p.Icon("actions/edit-redo-symbolic", C + 6, 6, 16, kIcon);
  cairo_t* cr = p.cr();
  // The scheme robot: a head with antenna, eyes and a mouth grille.
  cairo_save(cr);
  cairo_translate(cr, 2 * C, 0);
  cairo_set_line_width(cr, 1.6);
  p.Color(kIcon);
  p.RoundRect(6, 9, 16, 13, 3);
  cairo_stroke(cr);
  cairo_move_to(cr, 14, 9);
  cairo_line_to(cr, 14, 5.5);
  cairo_stroke(cr);
  p.Color(kAccent);
  cairo_arc(cr, 14, 4.5, 1.8, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_arc(cr, 10.5, 14, 1.8, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_arc(cr, 17.5, 14, 1.8, 0, 2 * M_PI);
  cairo_fill(cr);
  p.Color(kIcon);
  cairo_set_line_width(cr, 1.2);
  cairo_move_to(cr, 10, 18.5);
  cairo_line_to(cr, 18, 18.5);
  cairo_stroke(cr);
  p.FillRect(3.5, 13, 2, 5, kIcon);
  p.FillRect(22.5, 13, 2, 5, kIcon);
  cairo_restore(cr);
  // The replayable mark (top-left 16 x 16 of the last cell): a small robot face, light with a
  // dark rim, so it reads on the dark list and on the selection band alike.
  cairo_save(cr);
  cairo_translate(cr, 3 * C, 0);
  cairo_set_line_width(cr, 1.2);
  p.Color(Grey(24));
  cairo_move_to(cr, 8, 4.5);
  cairo_line_to(cr, 8, 1);
  cairo_stroke(cr);
  p.RoundRect(1.5, 4, 13, 10.5, 2.5);
  cairo_fill(cr);
  p.Color(kIcon);
  p.RoundRect(2.5, 5, 11, 8.5, 2);
  cairo_fill(cr);
  cairo_arc(cr, 8, 1.6, 1.3, 0, 2 * M_PI);
  cairo_fill(cr);
  p.Color(Grey(24));
  cairo_arc(cr, 5.6, 8.3, 1.3, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_arc(cr, 10.4, 8.3, 1.3, 0, 2 * M_PI);
  cairo_fill(cr);
  p.FillRect(5.5, 11, 5, 1.2, Grey(24));
  cairo_restore(cr);
  if (ok) p.Save("skin/history.png");
}

// The mesh warp's option bar: 24-pixel cells, 0 undo/redo of the last stroke (both arrows),
// 1 back to the picture as it was when the tool was chosen.
void UndoResetStrip() {
  constexpr int C = 24;
  Pic p(2 * C, C);
  bool ok = p.Icon("actions/edit-undo-symbolic", 1, 3, 12, kIcon);
  ok &= p.Icon("actions/edit-redo-symbolic", 11, 9, 12, kAccent);
  ok &= p.Icon("actions/document-revert-symbolic", C + 4, 4, 16, kIcon);
  if (ok) p.Save("skin/undoreset.png");
}

// The clone tool's tip: the tree stamped a second time on the right half.
void CloneDemoPicture() {
  Pic p(kTipW, kTipH);
  DrawTipScene(p);
  cairo_t* cr = p.cr();
  const double dx = 110;
  p.FillRect(58 + dx, 78, 4, 26, Rgb{0.35, 0.25, 0.15});
  cairo_arc(cr, 60 + dx, 72, 13, 0, 2 * M_PI);
  p.Color(Rgb{0.2, 0.42, 0.18});
  cairo_fill(cr);
  // Source and target rings joined by the dashed stroke of the gesture.
  p.Color(Grey(255), 0.9);
  cairo_set_line_width(cr, 1.3);
  cairo_arc(cr, 60, 80, 20, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_arc(cr, 60 + dx, 80, 20, 0, 2 * M_PI);
  cairo_stroke(cr);
  const double d[] = {4, 3};
  cairo_set_dash(cr, d, 2, 0);
  cairo_move_to(cr, 82, 80);
  cairo_line_to(cr, 60 + dx - 24, 80);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_move_to(cr, 60 + dx - 22, 80);
  cairo_line_to(cr, 60 + dx - 29, 76);
  cairo_line_to(cr, 60 + dx - 29, 84);
  cairo_close_path(cr);
  cairo_fill(cr);
  SplitLine(p);
  p.SaveJpeg("tips/copypixel.jpg");
}

// ---- About box and demonstration pictures -------------------------------------------------

// A small landscape (sky, sun, hills, lake) filling |w| x |h|: the "photo" of the demos.
void DrawLandscape(cairo_t* cr, double w, double h) {
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h * 0.62);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.16, 0.32, 0.58);
  cairo_pattern_add_color_stop_rgb(sky, 0.75, 0.93, 0.62, 0.42);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.98, 0.80, 0.55);
  cairo_set_source(cr, sky);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  cairo_pattern_destroy(sky);
  cairo_set_source_rgb(cr, 1.0, 0.93, 0.70);
  cairo_arc(cr, w * 0.68, h * 0.50, h * 0.09, 0, 2 * M_PI);
  cairo_fill(cr);
  auto ridge = [&](double base, double amp, double phase, double r, double g, double b) {
    cairo_move_to(cr, 0, h);
    for (int i = 0; i <= 48; ++i) {
      const double x = w * i / 48.0;
      const double y = h * base - h * amp * (0.6 * std::sin(x / w * 7.0 + phase) + 0.4 * std::sin(x / w * 17.0 + 2 * phase));
      cairo_line_to(cr, x, y);
    }
    cairo_line_to(cr, w, h);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_fill(cr);
  };
  ridge(0.58, 0.10, 0.4, 0.35, 0.30, 0.42);
  ridge(0.66, 0.07, 1.9, 0.20, 0.26, 0.30);
  cairo_pattern_t* lake = cairo_pattern_create_linear(0, h * 0.7, 0, h);
  cairo_pattern_add_color_stop_rgb(lake, 0, 0.55, 0.50, 0.52);
  cairo_pattern_add_color_stop_rgb(lake, 1, 0.12, 0.20, 0.30);
  cairo_set_source(cr, lake);
  cairo_rectangle(cr, 0, h * 0.72, w, h * 0.28);
  cairo_fill(cr);
  cairo_pattern_destroy(lake);
  cairo_set_source_rgba(cr, 1.0, 0.90, 0.65, 0.55);
  for (int i = 0; i < 5; ++i) {
    const double y = h * (0.76 + 0.04 * i), half = w * (0.05 - 0.008 * i);
    cairo_rectangle(cr, w * 0.68 - half, y, 2 * half, 1.6);
  }
  cairo_fill(cr);
}

// Maps the unit square onto the quadrilateral |q| (corners 0 top-left, 1 top-right, 2
// bottom-right, 3 bottom-left) with a projective transform.
struct Quad {
  double x[4], y[4];
};
void QuadPoint(const Quad& q, double u, double v, double* x, double* y) {
  const double dx1 = q.x[1] - q.x[2], dx2 = q.x[3] - q.x[2], sx = q.x[0] - q.x[1] + q.x[2] - q.x[3];
  const double dy1 = q.y[1] - q.y[2], dy2 = q.y[3] - q.y[2], sy = q.y[0] - q.y[1] + q.y[2] - q.y[3];
  const double det = dx1 * dy2 - dx2 * dy1;
  const double g = (sx * dy2 - dx2 * sy) / det, h = (dx1 * sy - sx * dy1) / det;
  const double a = q.x[1] - q.x[0] + g * q.x[1], b = q.x[3] - q.x[0] + h * q.x[3];
  const double d = q.y[1] - q.y[0] + g * q.y[1], e = q.y[3] - q.y[0] + h * q.y[3];
  const double wgt = g * u + h * v + 1;
  *x = (a * u + b * v + q.x[0]) / wgt;
  *y = (d * u + e * v + q.y[0]) / wgt;
}

// Draws |src| (a picture of the whole unit square) into |q| on |dst| by sampling on a fine
// grid of small quads: the perspective of a photo shot at an angle.
void DrawInQuad(cairo_t* dst, cairo_surface_t* src, const Quad& q) {
  const int sw = cairo_image_surface_get_width(src), sh = cairo_image_surface_get_height(src);
  const int n = 60;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double px[4], py[4];
      const double us[4] = {(double)i / n, (double)(i + 1) / n, (double)(i + 1) / n, (double)i / n};
      const double vs[4] = {(double)j / n, (double)j / n, (double)(j + 1) / n, (double)(j + 1) / n};
      for (int k = 0; k < 4; ++k) QuadPoint(q, us[k], vs[k], &px[k], &py[k]);
      cairo_save(dst);
      cairo_move_to(dst, px[0], py[0]);
      for (int k = 1; k < 4; ++k) cairo_line_to(dst, px[k], py[k]);
      cairo_close_path(dst);
      // Each cell's affine part is enough at this size; cells overlap a hair to hide seams.
      cairo_matrix_t m;
      cairo_matrix_init(&m, (px[1] - px[0]) * n / sw, (py[1] - py[0]) * n / sw, (px[3] - px[0]) * n / sh,
                        (py[3] - py[0]) * n / sh, px[0] - (px[1] - px[0]) * i - (px[3] - px[0]) * j,
                        py[0] - (py[1] - py[0]) * i - (py[3] - py[0]) * j);
      cairo_set_line_width(dst, 0.9);
      cairo_transform(dst, &m);
      cairo_set_source_surface(dst, src, 0, 0);
      cairo_fill_preserve(dst);
      cairo_identity_matrix(dst);
      cairo_stroke(dst);
      cairo_restore(dst);
    }
}

// The mouse pointer, tip at (x, y).
void Pointer(cairo_t* cr, double x, double y) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, 0, 17);
  cairo_line_to(cr, 4.2, 13);
  cairo_line_to(cr, 7.2, 19.5);
  cairo_line_to(cr, 9.8, 18.3);
  cairo_line_to(cr, 6.9, 12);
  cairo_line_to(cr, 12, 12);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// An arrow from (x0, y) to (x1, y) in the accent colour.
void RightArrow(Pic& p, double x0, double x1, double y) {
  cairo_t* cr = p.cr();
  p.Color(kAccent);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x0, y);
  cairo_line_to(cr, x1 - 6, y);
  cairo_stroke(cr);
  cairo_move_to(cr, x1, y);
  cairo_line_to(cr, x1 - 12, y - 9);
  cairo_line_to(cr, x1 - 12, y + 9);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// The about box: the program's mark and name on the dark ground, room at the bottom right for
// the version line the program writes (right end x 529, top y 279).
void AboutPicture() {
  const int w = 560, h = 320;
  Pic p(w, h);
  cairo_t* cr = p.cr();
  p.RoundRect(0.5, 0.5, w - 1, h - 1, 12);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(g, 0, 44 / 255.0, 48 / 255.0, 56 / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 1, 22 / 255.0, 23 / 255.0, 27 / 255.0);
  cairo_set_source(cr, g);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  p.Color(kLine);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  // The aperture: six blades around an open hexagon, in the accent.
  const double cx = 150, cy = 150, R = 92, r = 34;
  cairo_arc(cr, cx, cy, R + 8, 0, 2 * M_PI);
  p.Color(kAccent, 0.18);
  cairo_set_line_width(cr, 10);
  cairo_stroke(cr);
  for (int i = 0; i < 6; ++i) {
    const double a0 = i * M_PI / 3, a1 = a0 + M_PI / 3;
    cairo_move_to(cr, cx + r * std::cos(a0), cy + r * std::sin(a0));
    cairo_line_to(cr, cx + R * std::cos(a0 + 0.55), cy + R * std::sin(a0 + 0.55));
    cairo_arc(cr, cx, cy, R, a0 + 0.55, a1 + 0.55);
    cairo_line_to(cr, cx + r * std::cos(a1), cy + r * std::sin(a1));
    cairo_close_path(cr);
    p.Color(kAccent, 0.35 + 0.1 * (i % 3));
    cairo_fill_preserve(cr);
    p.Color(Grey(20), 0.9);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  }
  cairo_arc(cr, cx, cy, R, 0, 2 * M_PI);
  p.Color(kAccent);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);

  p.Text("Quorvane", 280, 140, 44, true, Grey(240));
  p.FillRect(282, 158, 200, 3, kAccent);
  p.Text("Photo editor and RAW developer", 282, 192, 15, false, Grey(190));
  p.Text("for Linux", 282, 214, 15, false, Grey(190));
  p.Text("Click or press a key to close", 24, 294, 12, false, Grey(120));
  p.Save("skin/about.png");
}

// The free crop: a picture on a wall shot at an angle, its four corners dragged onto the
// picture's corners, and the straightened result after OK.
void FreeCropDemo() {
  const int w = 480, h = 300;
  Pic p(w, h);
  cairo_t* cr = p.cr();
  p.FillRect(0, 0, w, h, Grey(40));
  // The photo as shot: a wall with the framed landscape in perspective.
  const double lw = 220, lh = 250, lx = 10, ly = 25;
  cairo_pattern_t* wall = cairo_pattern_create_linear(lx, 0, lx + lw, 0);
  cairo_pattern_add_color_stop_rgb(wall, 0, 0.78, 0.74, 0.68);
  cairo_pattern_add_color_stop_rgb(wall, 1, 0.58, 0.55, 0.50);
  cairo_set_source(cr, wall);
  cairo_rectangle(cr, lx, ly, lw, lh);
  cairo_fill(cr);
  cairo_pattern_destroy(wall);
  cairo_surface_t* land = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 220);
  cairo_t* lc = cairo_create(land);
  DrawLandscape(lc, 300, 220);
  cairo_destroy(lc);
  const Quad frame{{lx + 34, lx + 196, lx + 186, lx + 26}, {ly + 52, ly + 28, ly + 214, ly + 196}};
  const Quad inner{{lx + 42, lx + 188, lx + 179, lx + 34}, {ly + 60, ly + 38, ly + 205, ly + 188}};
  cairo_move_to(cr, frame.x[0] + 5, frame.y[0] + 6);
  for (int k = 1; k < 4; ++k) cairo_line_to(cr, frame.x[k] + 5, frame.y[k] + 6);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_fill(cr);
  cairo_move_to(cr, frame.x[0], frame.y[0]);
  for (int k = 1; k < 4; ++k) cairo_line_to(cr, frame.x[k], frame.y[k]);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.25, 0.17, 0.10);
  cairo_fill(cr);
  DrawInQuad(cr, land, inner);
  // The free-crop frame on the picture's corners, one corner still being dragged.
  p.Color(kAccent);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, inner.x[0], inner.y[0]);
  for (int k = 1; k < 4; ++k) cairo_line_to(cr, inner.x[k], inner.y[k]);
  cairo_close_path(cr);
  cairo_stroke(cr);
  for (int k = 0; k < 4; ++k) {
    cairo_rectangle(cr, inner.x[k] - 5, inner.y[k] - 5, 10, 10);
    p.Color(Grey(255));
    cairo_fill_preserve(cr);
    p.Color(kAccent);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  }
  // The drag of corner 2 from where it was left to the picture's corner.
  cairo_set_dash(cr, (const double[]){4, 3}, 2, 0);
  p.Color(Grey(255), 0.9);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, inner.x[2] + 26, inner.y[2] + 30);
  cairo_line_to(cr, inner.x[2] + 7, inner.y[2] + 8);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  Pointer(cr, inner.x[2] + 3, inner.y[2] + 3);
  // The OK mark in the frame's middle.
  double mx, my;
  QuadPoint(inner, 0.28, 0.72, &mx, &my);
  cairo_arc(cr, mx, my, 12, 0, 2 * M_PI);
  p.Color(kAccent);
  cairo_fill(cr);
  p.Color(kDark);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, mx - 6, my);
  cairo_line_to(cr, mx - 1.5, my + 5);
  cairo_line_to(cr, mx + 6.5, my - 5);
  cairo_stroke(cr);

  RightArrow(p, 240, 272, 150);
  // The result: the picture straightened and filling the frame.
  cairo_save(cr);
  cairo_translate(cr, 282, 78);
  cairo_scale(cr, 188 / 300.0, 140 / 220.0);
  cairo_set_source_surface(cr, land, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_rectangle(cr, 282.5, 78.5, 187, 139);
  p.Color(Grey(200));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_surface_destroy(land);
  p.TextCentered("1. Drag the corners", lx, 0, lw, ly, 13, false, Grey(225));
  p.TextCentered("2. OK: straightened", 282, 0, 188, ly, 13, false, Grey(225));
  p.SaveJpeg("skin/freecropdemo.jpg");
}

// The stroke cut-out: green strokes over the object, blue strokes over the background, and
// the object cut out.
void StrokeDemo() {
  const int w = 480, h = 300;
  Pic p(w, h);
  cairo_t* cr = p.cr();
  p.FillRect(0, 0, w, h, Grey(40));
  // The object: a vase with a flower, on a blurred garden ground.
  auto object = [](cairo_t* c, double ox, double oy) {
    cairo_save(c);
    cairo_translate(c, ox, oy);
    cairo_set_source_rgb(c, 0.22, 0.50, 0.22);
    cairo_set_line_width(c, 5);
    cairo_move_to(c, 110, 130);
    cairo_curve_to(c, 104, 100, 118, 70, 112, 52);
    cairo_stroke(c);
    cairo_move_to(c, 110, 100);
    cairo_curve_to(c, 90, 92, 80, 98, 74, 86);
    cairo_curve_to(c, 92, 80, 104, 88, 110, 100);
    cairo_fill(c);
    for (int i = 0; i < 8; ++i) {
      const double a = i * M_PI / 4;
      cairo_save(c);
      cairo_translate(c, 112, 46);
      cairo_rotate(c, a);
      cairo_scale(c, 1, 0.45);
      cairo_arc(c, 16, 0, 13, 0, 2 * M_PI);
      cairo_restore(c);
      cairo_set_source_rgb(c, 0.93, 0.32 + 0.04 * (i % 2), 0.38);
      cairo_fill(c);
    }
    cairo_arc(c, 112, 46, 8, 0, 2 * M_PI);
    cairo_set_source_rgb(c, 0.98, 0.80, 0.25);
    cairo_fill(c);
    cairo_move_to(c, 92, 128);
    cairo_curve_to(c, 60, 150, 62, 210, 84, 236);
    cairo_line_to(c, 138, 236);
    cairo_curve_to(c, 160, 210, 162, 150, 130, 128);
    cairo_close_path(c);
    cairo_pattern_t* glaze = cairo_pattern_create_linear(62, 0, 162, 0);
    cairo_pattern_add_color_stop_rgb(glaze, 0, 0.10, 0.28, 0.52);
    cairo_pattern_add_color_stop_rgb(glaze, 0.35, 0.30, 0.58, 0.85);
    cairo_pattern_add_color_stop_rgb(glaze, 1, 0.08, 0.18, 0.36);
    cairo_set_source(c, glaze);
    cairo_fill(c);
    cairo_pattern_destroy(glaze);
    cairo_restore(c);
  };
  const double lx = 10, ly = 25, lw = 220, lh = 250;
  cairo_save(cr);
  cairo_rectangle(cr, lx, ly, lw, lh);
  cairo_clip(cr);
  cairo_pattern_t* ground = cairo_pattern_create_linear(0, ly, 0, ly + lh);
  cairo_pattern_add_color_stop_rgb(ground, 0, 0.42, 0.52, 0.34);
  cairo_pattern_add_color_stop_rgb(ground, 0.7, 0.60, 0.56, 0.40);
  cairo_pattern_add_color_stop_rgb(ground, 1, 0.46, 0.38, 0.28);
  cairo_set_source(cr, ground);
  cairo_paint(cr);
  cairo_pattern_destroy(ground);
  for (int i = 0; i < 14; ++i) {
    const double x = lx + std::fmod(i * 67.0, lw), y = ly + 10 + std::fmod(i * 41.0, 150.0), r = 10 + (i * 7) % 16;
    cairo_pattern_t* b = cairo_pattern_create_radial(x, y, 0, x, y, r);
    cairo_pattern_add_color_stop_rgba(b, 0, 0.95, 0.95, 0.75, 0.35);
    cairo_pattern_add_color_stop_rgba(b, 1, 0.95, 0.95, 0.75, 0);
    cairo_set_source(cr, b);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(b);
  }
  object(cr, lx, ly + 10);
  // The strokes, as the brush leaves them: soft, round, a little transparent.
  auto stroke = [&](std::initializer_list<double> pts, double r, double g, double b) {
    const double* v = pts.begin();
    cairo_move_to(cr, v[0], v[1]);
    for (size_t i = 2; i + 5 < pts.size(); i += 6)
      cairo_curve_to(cr, v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5]);
    cairo_set_source_rgba(cr, r, g, b, 0.85);
    cairo_set_line_width(cr, 7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  };
  const double gx = lx, gy = ly + 10;
  stroke({gx + 112, gy + 60, gx + 112, gy + 90, gx + 108, gy + 110, gx + 110, gy + 140}, 0, 0.75, 0);
  stroke({gx + 96, gy + 160, gx + 110, gy + 180, gx + 120, gy + 200, gx + 112, gy + 222}, 0, 0.75, 0);
  stroke({gx + 98, gy + 46, gx + 106, gy + 40, gx + 118, gy + 40, gx + 126, gy + 48}, 0, 0.75, 0);
  stroke({lx + 30, ly + 30, lx + 24, ly + 90, lx + 40, ly + 160, lx + 30, ly + 230}, 0, 0, 1);
  stroke({lx + 190, ly + 24, lx + 200, ly + 90, lx + 186, ly + 160, lx + 196, ly + 232}, 0, 0, 1);
  stroke({lx + 60, ly + 18, lx + 90, ly + 12, lx + 140, ly + 14, lx + 170, ly + 20}, 0, 0, 1);
  // The brush at the end of the last stroke.
  cairo_arc(cr, lx + 170, ly + 20, 7, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  cairo_restore(cr);

  RightArrow(p, 240, 272, 150);
  // The result: the object on the transparency checkerboard.
  const double rx = 282, ry = 25, rw = 188, rh = 250;
  for (int y = 0; y < rh / 10; ++y)
    for (int x = 0; x < rw / 10 + 1; ++x)
      p.FillRect(rx + x * 10, ry + y * 10, std::min(10.0, rw - x * 10), 10, ((x + y) & 1) ? Grey(200) : Grey(150));
  object(cr, rx - 18, ry + 10);
  p.TextCentered("Strokes", lx, 0, lw, ly, 13, false, Grey(225));
  p.TextCentered("Cut out", rx, 0, rw, ry, 13, false, Grey(225));
  p.SaveJpeg("skin/strokedemo.jpg");
}

// ---- Choose-a-look dialogs and the fix-it wizard --------------------------------------------

// The check mark over the chosen variant of the vivid-colour dialog: 64 px.
void BigCheck() {
  Pic p(64, 64);
  cairo_t* cr = p.cr();
  cairo_arc(cr, 32, 32, 27, 0, 2 * M_PI);
  p.Color(Grey(0), 0.35);
  cairo_set_line_width(cr, 6);
  cairo_stroke_preserve(cr);
  p.Color(kAccent);
  cairo_fill(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 19, 33);
  cairo_line_to(cr, 28, 42);
  cairo_line_to(cr, 45, 23);
  p.Color(kDark);
  cairo_set_line_width(cr, 6);
  cairo_stroke(cr);
  p.Save("skin/bigcheck.png");
}

// The variations dialog's view pictures, 120 px cells: the exposure plus (darker below,
// brighter above, flatter left, punchier right) and the colour hexagon.
void VisualViews() {
  Pic p(240, 120);
  cairo_t* cr = p.cr();
  auto tile = [&](double cx, double cy, double v, double contrast) {
    cairo_pattern_t* g = cairo_pattern_create_linear(cx - 16, cy, cx + 16, cy);
    const double lo = std::clamp(v - contrast, 0.0, 1.0), hi = std::clamp(v + contrast, 0.0, 1.0);
    cairo_pattern_add_color_stop_rgb(g, 0, lo * 0.8, lo * 0.9, lo);
    cairo_pattern_add_color_stop_rgb(g, 1, hi, hi * 0.95, hi * 0.8);
    p.RoundRect(cx - 16, cy - 16, 32, 32, 4);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    p.Color(kLine);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  };
  tile(60, 60, 0.55, 0.2);
  tile(60, 24, 0.85, 0.2);
  tile(60, 96, 0.25, 0.15);
  tile(24, 60, 0.55, 0.05);
  tile(96, 60, 0.55, 0.4);
  p.RoundRect(44, 44, 32, 32, 4);
  p.Color(kAccent);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  const Rgb tints[6] = {{0.9, 0.35, 0.3}, {0.85, 0.8, 0.3}, {0.35, 0.8, 0.35},
                        {0.3, 0.75, 0.8}, {0.35, 0.45, 0.9}, {0.8, 0.4, 0.85}};
  for (int i = 0; i < 6; ++i) {
    const double a = -M_PI / 3 + i * M_PI / 3;
    cairo_arc(cr, 180 + 34 * std::cos(a), 60 + 34 * std::sin(a), 15, 0, 2 * M_PI);
    p.Color(tints[i]);
    cairo_fill(cr);
  }
  cairo_arc(cr, 180, 60, 15, 0, 2 * M_PI);
  p.Color(Grey(150));
  cairo_fill_preserve(cr);
  p.Color(kAccent);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  p.Save("skin/visual.png");
}

// The program's drag cursor: a four-way arrow, hot spot in the middle of 24 px.
void DragCursor() {
  Pic p(24, 24);
  cairo_t* cr = p.cr();
  const double c = 12, r = 10, h = 3.5;
  cairo_move_to(cr, c, c - r);
  cairo_line_to(cr, c + h, c - r + h);
  cairo_line_to(cr, c + 1.2, c - r + h);
  cairo_line_to(cr, c + 1.2, c - 1.2);
  cairo_line_to(cr, c + r - h, c - 1.2);
  cairo_line_to(cr, c + r - h, c - h);
  cairo_line_to(cr, c + r, c);
  cairo_line_to(cr, c + r - h, c + h);
  cairo_line_to(cr, c + r - h, c + 1.2);
  cairo_line_to(cr, c + 1.2, c + 1.2);
  cairo_line_to(cr, c + 1.2, c + r - h);
  cairo_line_to(cr, c + h, c + r - h);
  cairo_line_to(cr, c, c + r);
  cairo_line_to(cr, c - h, c + r - h);
  cairo_line_to(cr, c - 1.2, c + r - h);
  cairo_line_to(cr, c - 1.2, c + 1.2);
  cairo_line_to(cr, c - r + h, c + 1.2);
  cairo_line_to(cr, c - r + h, c + h);
  cairo_line_to(cr, c - r, c);
  cairo_line_to(cr, c - r + h, c - h);
  cairo_line_to(cr, c - r + h, c - 1.2);
  cairo_line_to(cr, c - 1.2, c - 1.2);
  cairo_line_to(cr, c - 1.2, c - r + h);
  cairo_line_to(cr, c - h, c - r + h);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_set_line_width(cr, 2.2);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_fill(cr);
  p.Save("basic/cursor230.png");
}

// The wizard's remedy icons, 50 px cells (see the remedy table of the wizard).
void WizardIcons() {
  constexpr int kCells = 17, kCell = 50;
  Pic p(kCells * kCell, kCell);
  cairo_t* cr = p.cr();
  bool ok = true;
  auto icon = [&](int cell, const char* name) { ok &= p.Icon(name, cell * kCell + 9, 9, 32, kIcon); };
  auto at = [&](int cell) { return cell * kCell + 25.0; };
  icon(0, "actions/find-location-symbolic");
  icon(1, "actions/view-app-grid-symbolic");
  icon(2, "status/weather-clear-symbolic");
  icon(3, "actions/color-select-symbolic");
  icon(4, "actions/object-rotate-right-symbolic");
  {  // 5: barrel
    const double x = 5 * kCell + 11, y = 11, s = 28, bow = -5;
    cairo_move_to(cr, x, y);
    cairo_curve_to(cr, x + s / 3, y + bow, x + 2 * s / 3, y + bow, x + s, y);
    cairo_curve_to(cr, x + s - bow, y + s / 3, x + s - bow, y + 2 * s / 3, x + s, y + s);
    cairo_curve_to(cr, x + 2 * s / 3, y + s - bow, x + s / 3, y + s - bow, x, y + s);
    cairo_curve_to(cr, x + bow, y + 2 * s / 3, x + bow, y + s / 3, x, y);
    cairo_close_path(cr);
    p.Color(kIcon);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
  }
  {  // 6: free crop: a tilted frame with corner marks
    cairo_save(cr);
    cairo_translate(cr, at(6), 25);
    cairo_rotate(cr, -0.25);
    cairo_rectangle(cr, -14, -10, 28, 20);
    p.Color(kIcon);
    const double d[] = {3, 2};
    cairo_set_dash(cr, d, 2, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    for (int i = 0; i < 4; ++i) {
      cairo_rectangle(cr, (i & 1 ? 14 : -14) - 2.5, (i & 2 ? 10 : -10) - 2.5, 5, 5);
      p.Color(kAccent);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  }
  {  // 7: purple fringe: a bright disc with a purple edge
    cairo_arc(cr, at(7), 25, 13, 0, 2 * M_PI);
    p.Color(Rgb{0.7, 0.3, 0.9});
    cairo_set_line_width(cr, 4);
    cairo_stroke(cr);
    cairo_arc(cr, at(7), 25, 11, 0, 2 * M_PI);
    p.Color(kIcon);
    cairo_fill(cr);
  }
  for (int cell : {8, 9}) {  // 8: noise, grains in disorder; 9: descreen, a halftone raster
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        const double jx = cell == 8 ? Noise(x, y) * 2.5 : 0, jy = cell == 8 ? Noise(y + 7, x) * 2.5 : 0;
        const double r = cell == 8 ? 1.2 + 0.8 * std::abs(Noise(x * 3, y)) : 0.8 + 0.35 * (x + y) / 2.0;
        cairo_arc(cr, cell * kCell + 11 + x * 5.6 + jx, 11 + y * 5.6 + jy, r, 0, 2 * M_PI);
        p.Color(kIcon);
        cairo_fill(cr);
      }
  }
  {  // 10: sharpen pixels: a crisp step edge
    p.FillRect(10 * kCell + 10, 10, 15, 30, kIcon);
    p.FillRect(10 * kCell + 25, 10, 15, 30, Grey(90));
    cairo_move_to(cr, 10 * kCell + 25, 8);
    cairo_line_to(cr, 10 * kCell + 25, 42);
    p.Color(kAccent);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  }
  {  // 11: contrast sharpening: a half-lit disc
    cairo_arc(cr, at(11), 25, 15, 0, 2 * M_PI);
    p.Color(kIcon);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_arc(cr, at(11), 25, 15, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  icon(12, "status/weather-fog-symbolic");
  {  // 13: red eye
    ok &= p.Icon("actions/view-reveal-symbolic", 13 * kCell + 9, 9, 32, kIcon);
    cairo_arc(cr, at(13), 25, 4.5, 0, 2 * M_PI);
    p.Color(Rgb{0.95, 0.2, 0.2});
    cairo_fill(cr);
  }
  {  // 14: change shape: a bulging grid
    p.Color(kIcon);
    cairo_set_line_width(cr, 1.5);
    for (int i = 0; i < 5; ++i) {
      const double t = -1 + i * 0.5, bow = 5 * (1 - t * t);
      cairo_move_to(cr, at(14) - 14, 25 + t * 14);
      cairo_curve_to(cr, at(14) - 5, 25 + t * 14 - bow * t, at(14) + 5, 25 + t * 14 - bow * t, at(14) + 14, 25 + t * 14);
      cairo_move_to(cr, at(14) + t * 14, 11);
      cairo_curve_to(cr, at(14) + t * 14 + bow * t, 20, at(14) + t * 14 + bow * t, 30, at(14) + t * 14, 39);
    }
    cairo_stroke(cr);
  }
  icon(15, "actions/edit-clear-symbolic");
  icon(16, "status/avatar-default-symbolic");
  if (ok) p.Save("skin/wizard.png");
}

// A scene of the tip pictures at any size.
void ScaledScene(Pic& p, bool night = false) {
  cairo_save(p.cr());
  cairo_scale(p.cr(), p.w() / (double)kTipW, p.h() / (double)kTipH);
  DrawTipScene(p, night);
  cairo_restore(p.cr());
}

// The wizard's topic pictures: the fault on the left, the repaired photo on the right. Drawn at
// twice the size they take at 96 dpi, so that the wizard shrinks them to its tiles.
void WizardTopicPictures() {
  auto split = [](Pic& p) { p.FillRect(p.w() / 2, 0, 2, p.h(), Grey(255), 0.9); };
  auto grey = [](const double* c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; };
  {
    Pic p(300, 152);
    ScaledScene(p);
    MapPixels(p, 0, p.w() / 2, [](double* c, int, int) { for (int i = 0; i < 3; ++i) c[i] = c[i] * c[i] * 0.45; });
    split(p);
    p.SaveJpeg("skin/EXPOSURE.jpg");
  }
  {
    Pic p(300, 152);
    ScaledScene(p);
    MapPixels(p, 0, p.w() / 2, [](double* c, int, int) { c[0] *= 0.7, c[1] *= 0.9, c[2] = c[2] * 0.8 + 0.25; });
    split(p);
    p.SaveJpeg("skin/COLOR.jpg");
  }
  {
    Pic p(200, 152);
    ScaledScene(p);
    BoxBlur(p, 0, p.w() / 2, 3);
    MapPixels(p, 0, p.w() / 2, [](double* c, int, int) { for (int i = 0; i < 3; ++i) c[i] = c[i] * 0.6 + 0.33; });
    split(p);
    p.SaveJpeg("skin/CONTRASTY.jpg");
  }
  {
    Pic p(170, 108);
    ScaledScene(p, true);
    MapPixels(p, 0, p.w() / 2, [](double* c, int x, int y) {
      for (int i = 0; i < 3; ++i) c[i] += 0.16 * Noise(x * 3 + i, y * 5 - i);
    });
    split(p);
    p.SaveJpeg("skin/noise.jpg");
  }
  {
    Pic p(300, 152);
    ScaledScene(p);
    cairo_t* cr = p.cr();
    cairo_set_line_width(cr, 1.5);
    for (int i = 1; i < 6; ++i) {  // a bowed grid on the left, a straight one on the right
      const double x = i * 25.0, y = i * 25.0;
      p.Color(Grey(255), 0.7);
      cairo_move_to(cr, x, 0);
      cairo_curve_to(cr, x + (x - 75) * 0.25, 50, x + (x - 75) * 0.25, 100, x, 152);
      cairo_move_to(cr, 0, y);
      cairo_curve_to(cr, 50, y + (y - 76) * 0.25, 100, y + (y - 76) * 0.25, 150, y);
      cairo_move_to(cr, 150 + x, 0);
      cairo_line_to(cr, 150 + x, 152);
      cairo_move_to(cr, 150, y);
      cairo_line_to(cr, 300, y);
      cairo_stroke(cr);
    }
    split(p);
    p.SaveJpeg("skin/LENSERROR.jpg");
  }
  {
    Pic p(300, 152);
    cairo_t* cr = p.cr();
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, 152);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.45, 0.55, 0.65);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.2, 0.25, 0.3);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    for (int side = 0; side < 2; ++side) {
      const double cx = 75 + side * 150;
      cairo_arc(cr, cx, 165, 52, M_PI, 2 * M_PI);  // shoulders
      p.Color(Rgb{0.25, 0.3, 0.45});
      cairo_fill(cr);
      cairo_save(cr);
      cairo_translate(cr, cx, 72);
      cairo_scale(cr, 30, 38);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_restore(cr);
      p.Color(Rgb{0.93, 0.76, 0.64});
      cairo_fill(cr);
      cairo_arc(cr, cx, 58, 32, M_PI * 1.05, M_PI * 1.95);  // hair
      p.Color(Rgb{0.3, 0.2, 0.12});
      cairo_fill(cr);
      for (int e = -1; e <= 1; e += 2) {
        cairo_arc(cr, cx + e * 11, 72, 3, 0, 2 * M_PI);
        p.Color(Rgb{0.2, 0.15, 0.1});
        cairo_fill(cr);
      }
      cairo_arc(cr, cx, 92, 9, 0.2 * M_PI, 0.8 * M_PI);
      p.Color(Rgb{0.7, 0.35, 0.35});
      cairo_set_line_width(cr, 2);
      cairo_stroke(cr);
    }
    MapPixels(p, 0, 150, [](double* c, int x, int y) {  // blemishes on the left face only
      const double d = std::hypot(x - 62.0, y - 84.0), e = std::hypot(x - 88.0, y - 66.0);
      if (d < 4 || e < 3) c[0] *= 0.75, c[1] *= 0.55, c[2] *= 0.5;
    });
    split(p);
    p.SaveJpeg("skin/PORTRAIT.jpg");
  }
  {
    Pic p(144, 112);
    ScaledScene(p);
    MapPixels(p, 0, p.w() / 2, [&](double* c, int, int) {
      const double g = grey(c);
      for (int i = 0; i < 3; ++i) c[i] = g + (c[i] - g) * 0.3;
    });
    MapPixels(p, p.w() / 2, p.w(), [&](double* c, int, int) {
      const double g = grey(c);
      for (int i = 0; i < 3; ++i) c[i] = g + (c[i] - g) * 1.6;
    });
    split(p);
    p.SaveJpeg("skin/VIVIDCOLOR.jpg");
  }
  {
    Pic p(144, 112);
    ScaledScene(p);
    cairo_t* cr = p.cr();
    p.FillRect(34, 20, 5, 80, Grey(40));  // a pole left of the split, gone on the right
    p.FillRect(22, 22, 30, 4, Grey(40));
    (void)cr;
    split(p);
    p.SaveJpeg("skin/inpaint.jpg");
  }
  {
    Pic p(144, 112);
    ScaledScene(p);
    const int q = p.w() / 4;
    MapPixels(p, 0, q, [&](double* c, int, int) {
      const double g = grey(c);
      c[0] = g * 1.1 + 0.08, c[1] = g * 0.95 + 0.03, c[2] = g * 0.75;
    });
    MapPixels(p, q, 2 * q, [&](double* c, int, int) { c[0] = c[1] = c[2] = grey(c); });
    MapPixels(p, 2 * q, 3 * q, [](double* c, int, int) { c[0] = c[0] * 1.1 + 0.05, c[2] *= 0.8; });
    MapPixels(p, 3 * q, p.w(), [](double* c, int, int) { c[0] *= 0.8, c[2] = c[2] * 1.1 + 0.05; });
    p.Save("skin/instantfilter.png");
  }
}

// The rotation and barrel dialogs' slider ends, 24 px cells: turn left, turn right, then
// pincushion (the slider's low end) and barrel (its high end).
void RotateAndBarrel() {
  Pic p(4 * 24, 24);
  cairo_t* cr = p.cr();
  bool ok = p.Icon("actions/object-rotate-left-symbolic", 2, 2, 20, kIcon);
  ok &= p.Icon("actions/object-rotate-right-symbolic", 26, 2, 20, kIcon);
  cairo_set_line_width(cr, 1.6);
  for (int i = 0; i < 2; ++i) {
    const double x = 48 + i * 24 + 4, y = 4, s = 16, bow = i == 0 ? 3.0 : -3.0;
    p.Color(kIcon);
    cairo_move_to(cr, x, y);
    cairo_curve_to(cr, x + s / 3, y + bow, x + 2 * s / 3, y + bow, x + s, y);
    cairo_curve_to(cr, x + s - bow, y + s / 3, x + s - bow, y + 2 * s / 3, x + s, y + s);
    cairo_curve_to(cr, x + 2 * s / 3, y + s - bow, x + s / 3, y + s - bow, x, y + s);
    cairo_curve_to(cr, x + bow, y + 2 * s / 3, x + bow, y + s / 3, x, y);
    cairo_close_path(cr);
    cairo_stroke(cr);
    p.Color(kAccent);
    cairo_arc(cr, x + s / 2, y + s / 2, 1.8, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  if (ok) p.Save("skin/rotateandbarrel.png");
}

// The canvas-size anchor arrows, 16 px cells: left, up, right, down.
void AnchorArrows() {
  Pic p(4 * 16, 16);
  const char* icons[4] = {"ui/pan-start-symbolic", "ui/pan-up-symbolic", "ui/pan-end-symbolic",
                          "ui/pan-down-symbolic"};
  bool ok = true;
  for (int i = 0; i < 4; ++i) ok &= p.Icon(icons[i], i * 16, 0, 16, kAccent);
  if (ok) p.Save("skin/Arrow.png");
}

// The stereo dialog's tool bar, 24 px cells: swap the eyes, side by side, red/blue anaglyph.
void StereoTools() {
  Pic p(3 * 24, 24);
  cairo_t* cr = p.cr();
  bool ok = p.Icon("actions/object-flip-horizontal-symbolic", 3, 3, 18, kIcon);
  cairo_set_line_width(cr, 1.4);
  p.Color(kIcon);
  cairo_rectangle(cr, 24 + 2.5, 6.5, 9, 11);
  cairo_rectangle(cr, 24 + 12.5, 6.5, 9, 11);
  cairo_stroke(cr);
  p.Color(Rgb{0.9, 0.25, 0.2}, 0.9);
  cairo_arc(cr, 48 + 9, 12, 6, 0, 2 * M_PI);
  cairo_fill(cr);
  p.Color(Rgb{0.2, 0.75, 0.95}, 0.8);
  cairo_arc(cr, 48 + 15, 12, 6, 0, 2 * M_PI);
  cairo_fill(cr);
  if (ok) p.Save("skin/3dmerge.png");
}
}  // namespace

// ---- Curve dialogs ---------------------------------------------------------------------------
// The curve tool bar, 24-pixel cells: 8-bit, 16-bit, straight, smooth, eyedropper (its top-left
// corner is left clear for the sample colour), automatic, adaptive.
void CurveTool() {
  Pic p(7 * 24, 24);
  cairo_t* cr = p.cr();
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  auto axes = [&](double x) {
    p.Color(kLine);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x + 3.5, 3);
    cairo_line_to(cr, x + 3.5, 20.5);
    cairo_line_to(cr, x + 21, 20.5);
    cairo_stroke(cr);
  };
  p.TextCentered("8", 0, 1, 24, 14, 12, true, kIcon);
  p.TextCentered("bit", 0, 12, 24, 11, 8, false, kIcon);
  p.TextCentered("16", 24, 1, 24, 14, 12, true, kIcon);
  p.TextCentered("bit", 24, 12, 24, 11, 8, false, kIcon);
  axes(48);
  p.Color(kIcon);
  cairo_set_line_width(cr, 1.8);
  cairo_move_to(cr, 48 + 5, 19);
  cairo_line_to(cr, 48 + 11, 15);
  cairo_line_to(cr, 48 + 15, 7);
  cairo_line_to(cr, 48 + 20, 4);
  cairo_stroke(cr);
  axes(72);
  p.Color(kIcon);
  cairo_move_to(cr, 72 + 5, 19);
  cairo_curve_to(cr, 72 + 13, 19, 72 + 11, 4, 72 + 20, 4);
  cairo_stroke(cr);
  bool ok = p.Icon("actions/color-select-symbolic", 96 + 7, 6, 16, kIcon);
  // Automatic: a stretched curve with a spark; adaptive: the stepped curve of an equalisation.
  axes(120);
  p.Color(kAccent);
  cairo_move_to(cr, 120 + 7, 19);
  cairo_line_to(cr, 120 + 17, 5);
  cairo_stroke(cr);
  p.Color(kIcon);
  cairo_arc(cr, 120 + 18.5, 15.5, 2.2, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1.2);
  for (int i = 0; i < 4; ++i) {
    const double a = i * M_PI / 2;
    cairo_move_to(cr, 120 + 18.5 + 3.5 * std::cos(a), 15.5 + 3.5 * std::sin(a));
    cairo_line_to(cr, 120 + 18.5 + 5 * std::cos(a), 15.5 + 5 * std::sin(a));
  }
  cairo_stroke(cr);
  axes(144);
  p.Color(kAccent);
  cairo_set_line_width(cr, 1.8);
  cairo_move_to(cr, 144 + 5, 19);
  cairo_curve_to(cr, 144 + 9, 18, 144 + 9, 9, 144 + 13, 8);
  cairo_curve_to(cr, 144 + 16, 7, 144 + 17, 4, 144 + 20, 4);
  cairo_stroke(cr);
  if (ok) p.Save("skin/curvetool.png");
}

// Curve handles, 11 x 11 with the point at (5, 5): a ring for inner points, a square for the
// end points that slide along the edges.
void CurveHandles() {
  for (int kind = 0; kind < 2; ++kind) {
    Pic p(11, 11);
    cairo_t* cr = p.cr();
    if (kind == 0) cairo_arc(cr, 5.5, 5.5, 3.6, 0, 2 * M_PI);
    else cairo_rectangle(cr, 2, 2, 7, 7);
    p.Color(Grey(20), 0.9);
    cairo_set_line_width(cr, 3);
    cairo_stroke_preserve(cr);
    p.Color(kind == 0 ? kIcon : kAccent);
    cairo_fill_preserve(cr);
    p.Color(Grey(255));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    p.Save(kind == 0 ? "skin/curvepoint.png" : "skin/curveend.png");
  }
  // The sample markers: above the curves plot pointing down, under the hue strip pointing up.
  for (int up = 0; up < 2; ++up) {
    Pic p(11, 8);
    cairo_t* cr = p.cr();
    if (up) {
      cairo_move_to(cr, 5.5, 0.5);
      cairo_line_to(cr, 10.5, 7.5);
      cairo_line_to(cr, 0.5, 7.5);
    } else {
      cairo_move_to(cr, 0.5, 0.5);
      cairo_line_to(cr, 10.5, 0.5);
      cairo_line_to(cr, 5.5, 7.5);
    }
    cairo_close_path(cr);
    p.Color(Grey(230));
    cairo_fill_preserve(cr);
    p.Color(Grey(20), 0.8);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    p.Save(up ? "skin/huemarker.png" : "skin/curvemarker.png");
  }
}

// The curve box's add-point cursor (163, hot spot (8, 8)) and the eyedropper (164, tip at
// (3, 28)), 32 x 32 in the style of the editor's cursors.
void CurveCursors() {
  auto outline = [](cairo_t* cr) {
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  };
  {
    Pic p(32, 32);
    cairo_t* cr = p.cr();
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 8, 1);
    cairo_line_to(cr, 8, 15);
    cairo_move_to(cr, 1, 8);
    cairo_line_to(cr, 15, 8);
    outline(cr);
    cairo_arc(cr, 21, 21, 6, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill_preserve(cr);
    outline(cr);
    cairo_move_to(cr, 18, 21);
    cairo_line_to(cr, 24, 21);
    cairo_move_to(cr, 21, 18);
    cairo_line_to(cr, 21, 24);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    p.Save("basic/cursor163.png");
  }
  {
    Pic p(32, 32);
    cairo_t* cr = p.cr();
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The pipette's glass from the tip up to the bulb.
    cairo_move_to(cr, 3, 28);
    cairo_line_to(cr, 5, 23);
    cairo_line_to(cr, 17, 11);
    cairo_line_to(cr, 20, 14);
    cairo_line_to(cr, 8, 26);
    cairo_close_path(cr);
    outline(cr);
    cairo_move_to(cr, 15, 9);
    cairo_line_to(cr, 22, 16);
    outline(cr);
    cairo_arc(cr, 23.5, 7.5, 4.5, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill_preserve(cr);
    outline(cr);
    p.Save("basic/cursor164.png");
  }
}

// The picking cursor of the click dialogs (156, hot spot (15, 15)): a ring around the sampled
// spot with four ticks pointing at it, 32 x 32 in the style of the editor's cursors.
void PickCursor() {
  Pic p(32, 32);
  cairo_t* cr = p.cr();
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  auto outline = [&] {
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  };
  cairo_arc(cr, 15.5, 15.5, 6, 0, 2 * M_PI);
  outline();
  const double ticks[4][4] = {{15.5, 2, 15.5, 8}, {15.5, 23, 15.5, 29}, {2, 15.5, 8, 15.5}, {23, 15.5, 29, 15.5}};
  for (const auto& t : ticks) {
    cairo_move_to(cr, t[0], t[1]);
    cairo_line_to(cr, t[2], t[3]);
    outline();
  }
  cairo_rectangle(cr, 14.5, 14.5, 2, 2);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  p.Save("basic/cursor156.png");
}

// ---- Photo property dialog ---------------------------------------------------------------
// exiftag.png: 16-pixel cells of the group rows: file, general texts, camera settings, GPS.
void ExifGroupIcons() {
  const char* kCells[] = {"mimetypes/text-x-generic-symbolic", "actions/document-properties-symbolic",
                          "devices/camera-photo-symbolic", "actions/mark-location-symbolic"};
  Pic p(16 * 4, 16);
  bool ok = true;
  for (int i = 0; i < 4; ++i) ok = p.Icon(kCells[i], i * 16, 0, 16, i == 3 ? kAccent : kIcon) && ok;
  if (ok) p.Save("skin/exiftag.png");
}

// The layer and stored-selection panels' tool bar, 28-pixel cells: new layer, delete, merge
// down, rename, save, more, stored selection to selection, selection to stored selection,
// move up, move down, layer properties.
void LayerToolStrip() {
  constexpr int C = 28;
  Pic p(11 * C, C);
  bool ok = p.Icon("actions/list-add-symbolic", 6, 6, 16, kIcon);
  ok &= p.Icon("actions/edit-delete-symbolic", C + 6, 6, 16, kIcon);
  ok &= p.Icon("actions/document-edit-symbolic", 3 * C + 6, 6, 16, kIcon);
  ok &= p.Icon("actions/document-save-symbolic", 4 * C + 6, 6, 16, kIcon);
  ok &= p.Icon("actions/view-more-symbolic", 5 * C + 6, 6, 16, kIcon);
  // The arrows are shown at 12 pixels wide: drawn large so that they stay legible.
  ok &= p.Icon("actions/go-up-symbolic", 8 * C + 1, 1, 26, kIcon);
  ok &= p.Icon("actions/go-down-symbolic", 9 * C + 1, 1, 26, kIcon);
  ok &= p.Icon("actions/document-properties-symbolic", 10 * C + 6, 6, 16, kIcon);
  cairo_t* cr = p.cr();
  const double dash[] = {2, 2};
  // Merge down: an upper sheet drawn in outline over a filled lower one, an arrow between.
  cairo_save(cr);
  cairo_translate(cr, 2 * C, 0);
  p.Color(kIcon);
  p.RoundRect(7, 14, 14, 9, 1.5);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1.4);
  p.RoundRect(7.5, 4.5, 13, 7, 1.5);
  cairo_stroke(cr);
  p.Color(kAccent);
  cairo_move_to(cr, 14, 9);
  cairo_line_to(cr, 10.5, 12.5);
  cairo_line_to(cr, 17.5, 12.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
  // Stored selection to selection: a light stored shape coming alive inside marching ants.
  cairo_save(cr);
  cairo_translate(cr, 6 * C, 0);
  p.Color(kIcon);
  cairo_set_line_width(cr, 1);
  cairo_set_dash(cr, dash, 2, 0);
  cairo_rectangle(cr, 5.5, 5.5, 17, 17);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  p.RoundRect(9, 9, 10, 10, 2);
  cairo_fill(cr);
  p.Color(kAccent);
  cairo_arc(cr, 14, 14, 2.6, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_restore(cr);
  // Selection to stored selection: marching ants with an arrow down into a tray.
  cairo_save(cr);
  cairo_translate(cr, 7 * C, 0);
  p.Color(kIcon);
  cairo_set_line_width(cr, 1);
  cairo_set_dash(cr, dash, 2, 0);
  cairo_arc(cr, 14, 10, 4.5, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_line_width(cr, 1.6);
  cairo_move_to(cr, 6.5, 17);
  cairo_line_to(cr, 6.5, 21.5);
  cairo_line_to(cr, 21.5, 21.5);
  cairo_line_to(cr, 21.5, 17);
  cairo_stroke(cr);
  p.Color(kAccent);
  cairo_move_to(cr, 14, 19.5);
  cairo_line_to(cr, 10.5, 15.5);
  cairo_line_to(cr, 17.5, 15.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
  if (ok) p.Save("skin/layertool.png");
}

// The layer rows: the visibility eye (skin/eye.png, 20 x 16) and the small arrow beside the
// blend mode (basic/right.png, 16 x 16).
void LayerRowPictures() {
  {
    Pic p(20, 16);
    if (p.Icon("actions/view-reveal-symbolic", 2, 0, 16, kIcon)) p.Save("skin/eye.png");
  }
  Pic p(16, 16);
  cairo_t* cr = p.cr();
  p.Color(Grey(170));
  cairo_move_to(cr, 6, 4.5);
  cairo_line_to(cr, 11, 8);
  cairo_line_to(cr, 6, 11.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  p.Save("basic/right.png");
}

// The text tool's option bar, 24-pixel cells: underline, italic, bold, left, centre, right,
// line spacing, smooth edges on, off, and the confirm mark (kept in the cell's top-left 20 x 20,
// where the confirm button shows it).
void TextToolStrip() {
  constexpr int C = 24;
  Pic p(10 * C, C);
  const char* kIcons[] = {"actions/format-text-underline-symbolic", "actions/format-text-italic-symbolic",
                          "actions/format-text-bold-symbolic",      "actions/format-justify-left-symbolic",
                          "actions/format-justify-center-symbolic", "actions/format-justify-right-symbolic"};
  bool ok = true;
  for (int i = 0; i < 6; ++i) ok &= p.Icon(kIcons[i], i * C + 4, 4, 16, kIcon);
  cairo_t* cr = p.cr();
  // Line spacing: three lines with a double arrow beside them.
  cairo_save(cr);
  cairo_translate(cr, 6 * C, 0);
  p.Color(kIcon);
  for (int i = 0; i < 3; ++i) cairo_rectangle(cr, 10, 5 + i * 6, 10, 2);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, 5.5, 6);
  cairo_line_to(cr, 5.5, 18);
  cairo_stroke(cr);
  p.Color(kAccent);
  cairo_move_to(cr, 5.5, 3);
  cairo_line_to(cr, 2.5, 7);
  cairo_line_to(cr, 8.5, 7);
  cairo_close_path(cr);
  cairo_move_to(cr, 5.5, 21);
  cairo_line_to(cr, 2.5, 17);
  cairo_line_to(cr, 8.5, 17);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
  // Smooth edges on: a round letter shape; off: the same in hard pixel steps.
  cairo_save(cr);
  cairo_translate(cr, 7 * C, 0);
  p.Color(kIcon);
  cairo_set_line_width(cr, 2.5);
  cairo_arc(cr, 12, 12, 7, 0, 2 * M_PI);
  cairo_stroke(cr);
  p.Color(kAccent);
  cairo_arc(cr, 12, 12, 2.5, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, 8 * C, 0);
  p.Color(kIcon);
  const int kSteps[][2] = {{9, 4}, {12, 4}, {6, 7}, {15, 7}, {4, 10}, {17, 10}, {4, 13}, {17, 13},
                           {6, 16}, {15, 16}, {9, 18}, {12, 18}};
  for (const auto& q : kSteps) cairo_rectangle(cr, q[0], q[1], 3, 3);
  cairo_fill(cr);
  cairo_restore(cr);
  ok &= p.Icon("actions/object-select-symbolic", 9 * C + 2, 2, 16, kAccent);
  if (ok) p.Save("skin/texttool.png");
}

// ---- Proportion bar ----------------------------------------------------------------------
// rgbblend.png, 16 x 16: a divider of the proportion bars, drawn centred on the boundary
// (column 8): a light grip with a dark rim and two notches, and little arrows either side.
void BlenderDivider() {
  Pic p(16, 16);
  cairo_t* cr = p.cr();
  p.RoundRect(5.5, 0.5, 5, 15, 2);
  p.Color(Grey(235));
  cairo_fill_preserve(cr);
  p.Color(Grey(20), 0.9);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_move_to(cr, 7, 6.5);
  cairo_line_to(cr, 9, 6.5);
  cairo_move_to(cr, 7, 9.5);
  cairo_line_to(cr, 9, 9.5);
  p.Color(kAccent);
  cairo_stroke(cr);
  for (int side = 0; side < 2; ++side) {
    const double x = side == 0 ? 4.5 : 11.5, tip = side == 0 ? 1 : 15;
    cairo_move_to(cr, x, 5.5);
    cairo_line_to(cr, tip, 8);
    cairo_line_to(cr, x, 10.5);
    cairo_close_path(cr);
  }
  p.Color(Grey(235), 0.9);
  cairo_fill(cr);
  p.Save("skin/rgbblend.png");
}

// The batch list's row states in 16-pixel cells: in progress, done, failed.
void BatchStateIcons() {
  const struct {
    const char* icon;
    Rgb colour;
  } kCells[] = {{"actions/media-playback-start-symbolic", kAccent},
                {"actions/object-select-symbolic", Rgb{0.45, 0.80, 0.45}},
                {"actions/process-stop-symbolic", Rgb{0.92, 0.36, 0.32}}};
  Pic p(16 * 3, 16);
  bool ok = true;
  for (int i = 0; i < 3; ++i) ok = p.Icon(kCells[i].icon, i * 16 + 1, 1, 14, kCells[i].colour) && ok;
  if (ok) p.Save("skin/batchstate.png");
}

// ---- Cut-out pages ---------------------------------------------------------------------------
// The cut-out palette's 24-pixel cells: show the original, the four view modes (grey checker,
// black and white checker, matte, colour - whose exactly black swatch the page recolours), the
// matte selection, the matte brush, re-matte, undo, redo, desaturate, feather, light view and
// the selection re-matte.
void MaskToolStrip() {
  constexpr int kCell = 24;
  Pic p(14 * kCell, kCell);
  cairo_t* cr = p.cr();
  bool ok = true;
  auto at = [&](int cell) {
    cairo_save(cr);
    cairo_translate(cr, cell * kCell, 0);
  };
  auto done = [&] { cairo_restore(cr); };
  auto checker = [&](int cell, Rgb a, Rgb b) {
    at(cell);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) p.FillRect(4 + x * 4, 4 + y * 4, 4, 4, (x + y) % 2 ? b : a);
    p.Color(kIcon);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 3.5, 3.5, 17, 17);
    cairo_stroke(cr);
    done();
  };
  ok &= p.Icon("actions/view-reveal-symbolic", 3, 3, 18, kIcon);
  checker(1, Grey(235), Grey(150));
  checker(2, Grey(255), Grey(0));
  // 3 the matte: a white subject on black.
  at(3);
  p.FillRect(4, 4, 16, 16, Grey(0));
  p.Color(Grey(250));
  cairo_arc(cr, 12, 10, 3.5, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_move_to(cr, 6, 20);
  cairo_curve_to(cr, 6, 14, 18, 14, 18, 20);
  cairo_close_path(cr);
  cairo_fill(cr);
  p.Color(kIcon);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 3.5, 3.5, 17, 17);
  cairo_stroke(cr);
  done();
  // 4 the background colour: an exactly black swatch (no smoothing) in a light frame.
  at(4);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  p.FillRect(3, 3, 18, 18, kIcon);
  p.FillRect(5, 5, 14, 14, Grey(0));
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  done();
  // 5 matte selection: a polygon with corner handles.
  auto polygon = [&](Rgb c) {
    cairo_set_line_width(cr, 1.6);
    p.Color(c);
    const double pts[5][2] = {{4, 8}, {13, 3.5}, {20.5, 10}, {16, 20}, {6, 18}};
    cairo_move_to(cr, pts[0][0], pts[0][1]);
    for (int i = 1; i < 5; ++i) cairo_line_to(cr, pts[i][0], pts[i][1]);
    cairo_close_path(cr);
    cairo_stroke(cr);
    for (const auto& q : pts) p.FillRect(q[0] - 1.5, q[1] - 1.5, 3, 3, kIcon);
  };
  at(5);
  polygon(kAccent);
  done();
  // 6 matte brush: a round brush with its dab.
  auto brush = [&](Rgb tipColour) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    p.Color(kIcon);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, 19, 4);
    cairo_line_to(cr, 11, 12);
    cairo_stroke(cr);
    p.Color(tipColour);
    cairo_move_to(cr, 11, 12);
    cairo_curve_to(cr, 5, 12, 6, 18, 3, 21);
    cairo_curve_to(cr, 9, 21, 13, 19, 12.5, 14);
    cairo_close_path(cr);
    cairo_fill(cr);
  };
  at(6);
  brush(kAccent);
  done();
  // 7 re-matte: the brush with a sparkle.
  auto sparkle = [&](double sx, double sy, double r) {
    p.Color(Rgb{1.0, 0.85, 0.35});
    cairo_move_to(cr, sx, sy - r);
    cairo_line_to(cr, sx + r * 0.3, sy - r * 0.3);
    cairo_line_to(cr, sx + r, sy);
    cairo_line_to(cr, sx + r * 0.3, sy + r * 0.3);
    cairo_line_to(cr, sx, sy + r);
    cairo_line_to(cr, sx - r * 0.3, sy + r * 0.3);
    cairo_line_to(cr, sx - r, sy);
    cairo_line_to(cr, sx - r * 0.3, sy - r * 0.3);
    cairo_close_path(cr);
    cairo_fill(cr);
  };
  at(7);
  brush(kAccent);
  sparkle(18, 17, 5);
  done();
  ok &= p.Icon("actions/edit-undo-symbolic", 8 * kCell + 3, 3, 18, kIcon);
  ok &= p.Icon("actions/edit-redo-symbolic", 9 * kCell + 3, 3, 18, kIcon);
  // 10 desaturate: a drop, half in colour, half grey.
  at(10);
  cairo_move_to(cr, 12, 3);
  cairo_curve_to(cr, 16, 9, 19, 12, 19, 15);
  cairo_curve_to(cr, 19, 19, 16, 21, 12, 21);
  cairo_curve_to(cr, 8, 21, 5, 19, 5, 15);
  cairo_curve_to(cr, 5, 12, 8, 9, 12, 3);
  cairo_close_path(cr);
  cairo_save(cr);
  cairo_clip_preserve(cr);
  p.FillRect(0, 0, 12, 24, Rgb{0.92, 0.45, 0.35});
  p.FillRect(12, 0, 12, 24, Grey(170));
  cairo_restore(cr);
  p.Color(kIcon);
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  done();
  // 11 feather: a disc whose edge fades out.
  at(11);
  {
    cairo_pattern_t* g = cairo_pattern_create_radial(12, 12, 2, 12, 12, 10);
    cairo_pattern_add_color_stop_rgba(g, 0, kIcon.r, kIcon.g, kIcon.b, 1);
    cairo_pattern_add_color_stop_rgba(g, 0.45, kIcon.r, kIcon.g, kIcon.b, 1);
    cairo_pattern_add_color_stop_rgba(g, 1, kIcon.r, kIcon.g, kIcon.b, 0);
    cairo_set_source(cr, g);
    cairo_arc(cr, 12, 12, 10, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  done();
  ok &= p.Icon("status/display-brightness-symbolic", 12 * kCell + 3, 3, 18, kIcon);
  // 13 selection re-matte: the polygon with a sparkle.
  at(13);
  polygon(kAccent);
  sparkle(17, 17, 5);
  done();
  if (ok) p.Save("skin/masktool.png");
}

// The cut-out page's OK picture: a check mark in the accent colour.
void OkPicture() {
  Pic p(32, 32);
  if (p.Icon("actions/object-select-symbolic", 2, 2, 28, kAccent)) p.Save("skin/ok.png");
}

// The selection tools' combine buttons, 16-pixel cells: 0 add to the selection (a dashed
// frame with a plus), 1 subtract from it (the same frame with a minus).
void SelectionSigns() {
  constexpr int C = 16;
  Pic p(2 * C, C);
  cairo_t* cr = p.cr();
  const double dash[] = {2.0, 1.5};
  for (int i = 0; i < 2; ++i) {
    cairo_save(cr);
    cairo_translate(cr, i * C, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_set_dash(cr, dash, 2, 0);
    p.Color(kIcon);
    cairo_rectangle(cr, 1.5, 1.5, 10, 10);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    // The sign on a dark disc at the lower right, so it reads over the frame.
    p.Color(kDark);
    cairo_arc(cr, 11.5, 11.5, 4.5, 0, 2 * M_PI);
    cairo_fill(cr);
    p.FillRect(8.5, 10.75, 6, 1.5, kAccent);
    if (i == 0) p.FillRect(10.75, 8.5, 1.5, 6, kAccent);
    cairo_restore(cr);
  }
  p.Save("skin/sign.png");
}

// The chroma-key page: picker.png, the backdrop picker (40 x 40), also the re-matte brush's
// pick buttons' picture. The cut-out pages' tool
// cells (inouttool.png) are drawn with the inside/outside pictures below.
void ChromaKeyPictures() {
  Pic p(40, 40);
  // Drawn large in its square: the re-matte bar also shows it 11 pixels wide.
  if (p.Icon("actions/color-select-symbolic", 4, 4, 32, kIcon)) p.Save("skin/picker.png");
}

// ---- Catalogue search ------------------------------------------------------------------------
// A price-tag shape: a rectangle with a pointed left end and a punched hole, |size| pixels.
void TagShape(Pic& p, double x, double y, double size, Rgb c) {
  cairo_t* cr = p.cr();
  const double h = size * 0.62, top = y + (size - h) / 2, point = size * 0.3;
  cairo_new_path(cr);
  cairo_move_to(cr, x + 0.5, top + h / 2);
  cairo_line_to(cr, x + point, top);
  cairo_line_to(cr, x + size - 0.5, top);
  cairo_line_to(cr, x + size - 0.5, top + h);
  cairo_line_to(cr, x + point, top + h);
  cairo_close_path(cr);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + point + 0.5, top + h / 2, size * 0.09, 0, 2 * M_PI);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  p.Color(c);
  cairo_fill(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

// searchnode.png, 16-pixel cells: year, catalogues, tag branch, tag, the collapsed and expanded
// glyphs, (unused), file types, places.
void SearchNodeIcons() {
  Pic p(9 * 16, 16);
  bool ok = p.Icon("mimetypes/x-office-calendar-symbolic", 1, 1, 14, kIcon);
  ok = p.Icon("places/folder-saved-search-symbolic", 16, 0, 16, kAccent) && ok;
  TagShape(p, 32, 0, 16, kIcon);
  TagShape(p, 49, 2, 13, kAccent);
  ok = p.Icon("ui/pan-end-symbolic", 64 + 2, 2, 12, kIcon) && ok;
  ok = p.Icon("ui/pan-down-symbolic", 80 + 2, 2, 12, kIcon) && ok;
  ok = p.Icon("mimetypes/image-x-generic-symbolic", 112 + 1, 1, 14, kIcon) && ok;
  ok = p.Icon("actions/mark-location-symbolic", 128, 0, 16, kIcon) && ok;
  if (ok) p.Save("skin/searchnode.png");
}

// searchpagetool.png, 24-pixel cells: new catalogue, edit it, remove it, name a place, refresh.
void SearchPageTools() {
  const char* kCells[] = {"actions/list-add-symbolic", "actions/document-edit-symbolic",
                          "actions/list-remove-symbolic", "actions/mark-location-symbolic",
                          "actions/view-refresh-symbolic"};
  Pic p(5 * 24, 24);
  bool ok = true;
  for (int i = 0; i < 5; ++i) ok = p.Icon(kCells[i], i * 24 + 3, 3, 18, kIcon) && ok;
  if (ok) p.Save("skin/searchpagetool.png");
}

// arrow.png, 16-pixel cells: left, up, right (the tag dialog's add buttons).
void TagArrows() {
  const char* kCells[] = {"actions/go-previous-symbolic", "actions/go-up-symbolic", "actions/go-next-symbolic"};
  Pic p(3 * 16, 16);
  bool ok = true;
  for (int i = 0; i < 3; ++i) ok = p.Icon(kCells[i], i * 16, 0, 16, kIcon) && ok;
  if (ok) p.Save("skin/arrow.png");
}

// The descreen dialog's pattern sizes in 60-pixel cells: a printed halftone seen close up, its
// dots on a small, a medium and a large screen, shading from light at the top left to dark.
void DescreenSizes() {
  Pic p(3 * 60, 52);
  cairo_t* cr = p.cr();
  const double pitch[3] = {5, 8.5, 13};
  for (int i = 0; i < 3; ++i) {
    const double x0 = i * 60 + 4, y0 = 2, w = 52, h = 48;
    cairo_save(cr);
    p.RoundRect(x0 + 0.5, y0 + 0.5, w - 1, h - 1, 4);
    p.Color(Grey(236));
    cairo_fill_preserve(cr);
    cairo_clip(cr);
    // A screen turned 45 degrees, as print screens are, each dot as large as the tone is dark.
    const double c = std::cos(M_PI / 4), sn = std::sin(M_PI / 4), d = pitch[i];
    for (int u = -20; u <= 20; ++u)
      for (int v = -20; v <= 20; ++v) {
        const double cx = x0 + w / 2 + (u * c - v * sn) * d, cy = y0 + h / 2 + (u * sn + v * c) * d;
        if (cx < x0 - d || cx > x0 + w + d || cy < y0 - d || cy > y0 + h + d) continue;
        const double tone = std::clamp(((cx - x0) / w + (cy - y0) / h) / 2, 0.08, 0.95);
        const double r = d * 0.5 * std::sqrt(tone) * 1.05;
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
      }
    p.Color(Rgb{0.16, 0.20, 0.30});
    cairo_fill(cr);
    cairo_restore(cr);
    p.RoundRect(x0 + 0.5, y0 + 0.5, w - 1, h - 1, 4);
    p.Color(kLine);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  p.Save("skin/descreen.png");
}

// The batch print dialog's icons in 16-pixel cells: add photos, remove, add a copy, a copy for
// every photo, save the size, preset mark, custom-size mark, delete the size, next page,
// previous page, full-page copy.
void BatchPrintIcons() {
  const struct {
    const char* icon;
    Rgb colour;
  } kCells[] = {{"actions/insert-image-symbolic", kIcon},        {"actions/list-remove-symbolic", kIcon},
                {"actions/list-add-symbolic", kIcon},            {"actions/edit-copy-symbolic", kIcon},
                {"actions/document-save-symbolic", kIcon},       {"actions/document-page-setup-symbolic", kAccent},
                {"actions/document-edit-symbolic", kAccent},     {"actions/edit-delete-symbolic", kIcon},
                {"actions/go-next-symbolic", kIcon},             {"actions/go-previous-symbolic", kIcon},
                {"actions/view-fullscreen-symbolic", kIcon}};
  constexpr int kCount = (int)(sizeof kCells / sizeof kCells[0]);
  Pic p(16 * kCount, 16);
  bool ok = true;
  for (int i = 0; i < kCount; ++i) ok = p.Icon(kCells[i].icon, i * 16 + 1, 1, 14, kCells[i].colour) && ok;
  if (ok) p.Save("skin/batchprint.png");
}

// The crop frame's OK button: a round accent plate with a dark tick, 24 x 24 at (ox, 0).
void OkPlate(cairo_t* cr, double ox) {
  cairo_arc(cr, ox + 12, 12, 10.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, kAccent.r, kAccent.g, kAccent.b);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, kDark.r, kDark.g, kDark.b);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 2.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, ox + 7, 12.5);
  cairo_line_to(cr, ox + 10.5, 16);
  cairo_line_to(cr, ox + 17, 8);
  cairo_stroke(cr);
}

// The crop tool: lock.png (16-pixel cells: ratio locked, not locked) and cropok.png, the frame's
// OK plate (24 pixels).
void CropPictures() {
  {
    Pic p(32, 16);
    bool ok = p.Icon("status/changes-prevent-symbolic", 0, 0, 16, kAccent);
    ok &= p.Icon("status/changes-allow-symbolic", 16, 0, 16, kIcon);
    if (ok) p.Save("skin/lock.png");
  }
  Pic p(24, 24);
  OkPlate(p.cr(), 0);
  p.Save("skin/cropok.png");
}

// The transform tool's modes in 24-pixel cells: 0 keep the ratio, 1 free proportions,
// 2 the OK button, 3 every corner on its own.
void FreeTransStrip() {
  constexpr int C = 24;
  Pic p(4 * C, C);
  cairo_t* cr = p.cr();
  auto frame = [&](const double x[4], const double y[4]) {
    cairo_move_to(cr, x[0], y[0]);
    cairo_line_to(cr, x[1], y[1]);
    cairo_line_to(cr, x[3], y[3]);
    cairo_line_to(cr, x[2], y[2]);
    cairo_close_path(cr);
    p.Color(kIcon, 0.18);
    cairo_fill_preserve(cr);
    p.Color(kIcon);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    for (int i = 0; i < 4; i++) {
      cairo_rectangle(cr, x[i] - 2, y[i] - 2, 4, 4);
      p.Color(kAccent);
      cairo_fill(cr);
    }
  };
  // 0: a small and a large frame of the same shape along the diagonal.
  {
    const double x[4] = {4.5, 19.5, 4.5, 19.5}, y[4] = {6.5, 6.5, 17.5, 17.5};
    cairo_rectangle(cr, 4.5, 6.5, 8, 6);
    p.Color(kIcon, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    frame(x, y);
  }
  // 1: a wide frame with arrows left and right.
  {
    const double x[4] = {C + 3.5, C + 20.5, C + 3.5, C + 20.5}, y[4] = {8.5, 8.5, 15.5, 15.5};
    frame(x, y);
  }
  OkPlate(cr, 2 * C);
  // 3: a skewed quadrilateral.
  {
    const double x[4] = {3 * C + 6.5, 3 * C + 20.5, 3 * C + 3.5, 3 * C + 17.5}, y[4] = {4.5, 7.5, 19.5, 17.5};
    frame(x, y);
  }
  p.Save("skin/freetrans.png");
}

// ---- Inside/outside cut-out ------------------------------------------------------------------
// inouttool.png, 24-pixel cells: 0 polygon, 1 inject dot, 2 smart stroke, 4 run (an arrow),
// 5 show outline (an eye), 7 brush stroke, 8 segments, 9 free-hand loop; 3 and 6 stay empty.
// The page paints a small colour mark into each cell's lower right corner, so the drawings keep
// clear of it. smallwarning.png: one 16-pixel warning sign.
void InOutToolPictures() {
  constexpr int C = 24;
  Pic q(10 * C, C);
  cairo_t* cr = q.cr();
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // 0: a polygon with its corner points.
  {
    const double pts[][2] = {{4, 8}, {11, 3}, {19, 7}, {16, 17}, {6, 18}};
    cairo_move_to(cr, pts[0][0], pts[0][1]);
    for (int i = 1; i < 5; ++i) cairo_line_to(cr, pts[i][0], pts[i][1]);
    cairo_close_path(cr);
    q.Color(kIcon);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    for (const auto& pt : pts) {
      cairo_rectangle(cr, pt[0] - 1.75, pt[1] - 1.75, 3.5, 3.5);
      q.Color(kAccent);
      cairo_fill(cr);
    }
  }
  // 1: a dot set into a dashed band.
  {
    const double x = C;
    const double dash[] = {2.0, 2.0};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.0);
    q.Color(kIcon, 0.7);
    cairo_arc(cr, x + 11, 11, 8.5, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    q.Color(kAccent);
    cairo_arc(cr, x + 11, 11, 3.5, 0, 2 * M_PI);
    cairo_fill(cr);
    q.Color(kIcon);
    cairo_set_line_width(cr, 1.25);
    for (const double d : {-1.0, 1.0}) {
      cairo_move_to(cr, x + 11 + d * 5, 11);
      cairo_line_to(cr, x + 11 + d * 9, 11);
      cairo_move_to(cr, x + 11, 11 + d * 5);
      cairo_line_to(cr, x + 11, 11 + d * 9);
    }
    cairo_stroke(cr);
  }
  // 2: a smart stroke: a soft wave with a spark.
  {
    const double x = 2 * C;
    cairo_set_line_width(cr, 3.0);
    q.Color(kIcon);
    cairo_move_to(cr, x + 3, 17);
    cairo_curve_to(cr, x + 7, 7, x + 11, 21, x + 17, 10);
    cairo_stroke(cr);
    q.Color(kAccent);
    cairo_set_line_width(cr, 1.25);
    cairo_move_to(cr, x + 17, 2);
    cairo_line_to(cr, x + 17, 8);
    cairo_move_to(cr, x + 14, 5);
    cairo_line_to(cr, x + 20, 5);
    cairo_stroke(cr);
  }
  // 4: run.
  q.Icon("actions/media-playback-start-symbolic", 4 * C + 3, 3, 18, kAccent);
  // 5: show the outline.
  q.Icon("actions/view-reveal-symbolic", 5 * C + 3, 3, 18, kIcon);
  // 7: a brush stroke.
  {
    const double x = 7 * C;
    cairo_set_line_width(cr, 5.0);
    q.Color(kIcon);
    cairo_move_to(cr, x + 5, 17);
    cairo_line_to(cr, x + 17, 5);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.0);
    q.Color(kAccent);
    cairo_move_to(cr, x + 3, 20);
    cairo_line_to(cr, x + 6, 17);
    cairo_stroke(cr);
  }
  // 8: segments: irregular cells.
  {
    const double x = 8 * C;
    q.Color(kIcon);
    cairo_set_line_width(cr, 1.25);
    cairo_rectangle(cr, x + 2.5, 2.5, 17, 17);
    cairo_move_to(cr, x + 2.5, 9);
    cairo_line_to(cr, x + 9, 11);
    cairo_line_to(cr, x + 12, 2.5);
    cairo_move_to(cr, x + 9, 11);
    cairo_line_to(cr, x + 8, 19.5);
    cairo_move_to(cr, x + 9, 11);
    cairo_line_to(cr, x + 19.5, 13);
    cairo_stroke(cr);
    cairo_move_to(cr, x + 9, 11);
    cairo_line_to(cr, x + 19.5, 13);
    cairo_line_to(cr, x + 19.5, 19.5);
    cairo_line_to(cr, x + 8, 19.5);
    cairo_close_path(cr);
    q.Color(kAccent, 0.55);
    cairo_fill(cr);
  }
  // 9: a free-hand loop.
  {
    const double x = 9 * C;
    cairo_set_line_width(cr, 1.75);
    q.Color(kIcon);
    cairo_move_to(cr, x + 12, 3);
    cairo_curve_to(cr, x + 21, 3, x + 21, 13, x + 15, 16);
    cairo_curve_to(cr, x + 10, 19, x + 3, 18, x + 3, 11);
    cairo_curve_to(cr, x + 3, 6, x + 7, 3, x + 12, 3);
    cairo_stroke(cr);
    q.Color(kAccent);
    cairo_arc(cr, x + 12, 3, 1.75, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  q.Save("skin/inouttool.png");

  Pic w(16, 16);
  if (w.Icon("status/dialog-warning-symbolic", 0, 0, 16, Rgb{0.98, 0.72, 0.2})) w.Save("skin/smallwarning.png");
}

// The tip pictures of the inside/outside tools: the tip landscape with a subject (a bright
// balloon) and how the tool marks it: the outside line (blue), the inside line (green), dots,
// keep / drop / unsure strokes.
void InOutTipPictures() {
  auto subject = [](Pic& p) {
    cairo_t* cr = p.cr();
    cairo_move_to(cr, 120, 96);
    cairo_line_to(cr, 120, 118);
    p.Color(Grey(40));
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_arc(cr, 120, 62, 30, 0, 2 * M_PI);
    p.Color(Rgb{0.86, 0.25, 0.2});
    cairo_fill(cr);
    cairo_arc(cr, 111, 52, 8, 0, 2 * M_PI);
    p.Color(Rgb{1, 1, 1}, 0.35);
    cairo_fill(cr);
  };
  const Rgb blue{0.2, 0.45, 1.0}, green{0.15, 0.85, 0.3}, red{0.95, 0.25, 0.2};
  auto make = [&](const char* name, auto&& marks) {
    Pic p(kTipW, kTipH);
    DrawTipScene(p);
    subject(p);
    cairo_t* cr = p.cr();
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    marks(p, cr);
    p.SaveJpeg(std::string("tips/") + name);
  };
  auto ring = [](cairo_t* cr, double r, int corners) {
    for (int i = 0; i <= corners; ++i) {
      const double a = 2 * M_PI * i / corners - M_PI / 2;
      const double x = 120 + r * std::cos(a), y = 62 + r * std::sin(a) * 1.05;
      if (i == 0) cairo_move_to(cr, x, y);
      else cairo_line_to(cr, x, y);
    }
  };
  make("outside.jpg", [&](Pic& p, cairo_t* cr) {
    ring(cr, 44, 9);
    p.Color(blue);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
  });
  make("inside.jpg", [&](Pic& p, cairo_t* cr) {
    ring(cr, 44, 9);
    p.Color(blue, 0.6);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    ring(cr, 20, 8);
    p.Color(green);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
  });
  auto dots = [&](Pic& p, cairo_t* cr, Rgb c, double r) {
    ring(cr, 44, 9);
    p.Color(blue, 0.6);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    ring(cr, 20, 8);
    p.Color(green, 0.6);
    cairo_stroke(cr);
    for (int i = 0; i < 6; ++i) {
      const double a = 2 * M_PI * i / 6 + 0.3;
      cairo_arc(cr, 120 + r * std::cos(a), 62 + r * std::sin(a), 3, 0, 2 * M_PI);
      p.Color(c);
      cairo_fill(cr);
    }
  };
  make("outsideinject.jpg", [&](Pic& p, cairo_t* cr) { dots(p, cr, blue, 38); });
  make("insideinject.jpg", [&](Pic& p, cairo_t* cr) { dots(p, cr, green, 27); });
  make("smartdrop.jpg", [&](Pic& p, cairo_t* cr) {
    cairo_set_line_width(cr, 6);
    p.Color(blue, 0.85);
    cairo_move_to(cr, 30, 120);
    cairo_curve_to(cr, 50, 100, 60, 125, 80, 110);
    cairo_move_to(cr, 170, 30);
    cairo_curve_to(cr, 185, 50, 200, 35, 215, 55);
    cairo_stroke(cr);
  });
  make("smartkeep.jpg", [&](Pic& p, cairo_t* cr) {
    cairo_set_line_width(cr, 6);
    p.Color(green, 0.9);
    cairo_move_to(cr, 104, 70);
    cairo_curve_to(cr, 112, 55, 126, 78, 136, 58);
    cairo_stroke(cr);
  });
  make("strokemid.jpg", [&](Pic& p, cairo_t* cr) {
    cairo_set_line_width(cr, 8);
    p.Color(red, 0.6);
    cairo_arc(cr, 120, 62, 30, 0, 2 * M_PI);
    cairo_stroke(cr);
  });
}

// The generated background's styles in 40-pixel cells: 0 one colour, 1 a straight gradient,
// 2 a round gradient from the middle, 3 a gradient mirrored about the middle line.
void GraphicStyleStrip() {
  constexpr int C = 40;
  Pic p(4 * C, C);
  cairo_t* cr = p.cr();
  const Rgb light = Grey(235), dark = Grey(70);
  for (int i = 0; i < 4; i++) {
    const double x = i * C + 6, y = 6, s = C - 12;
    cairo_pattern_t* fill = nullptr;
    switch (i) {
      case 0: fill = cairo_pattern_create_rgb(kAccent.r, kAccent.g, kAccent.b); break;
      case 1: fill = cairo_pattern_create_linear(x, y, x, y + s); break;
      case 2: fill = cairo_pattern_create_radial(x + s / 2, y + s / 2, 0, x + s / 2, y + s / 2, s * 0.7); break;
      default: fill = cairo_pattern_create_linear(x, y, x, y + s); break;
    }
    if (i == 1 || i == 2) {
      cairo_pattern_add_color_stop_rgb(fill, 0, light.r, light.g, light.b);
      cairo_pattern_add_color_stop_rgb(fill, 1, dark.r, dark.g, dark.b);
    } else if (i == 3) {
      cairo_pattern_add_color_stop_rgb(fill, 0, dark.r, dark.g, dark.b);
      cairo_pattern_add_color_stop_rgb(fill, 0.5, light.r, light.g, light.b);
      cairo_pattern_add_color_stop_rgb(fill, 1, dark.r, dark.g, dark.b);
    }
    p.RoundRect(x, y, s, s, 4);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    p.Color(kIcon, 0.85);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  p.Save("skin/graphstyle.png");
}

// The cut-out wizard's tiles, matwizard.png: 100 x 80 cells, 0 strokes over a subject (keep in
// green, drop in red), 1 an inner and an outer outline around it, 2 the subject before a green
// backdrop with the key-colour picker.
void MatWizardPictures() {
  constexpr int kCell = 100, kH = 80;
  Pic p(3 * kCell, kH);
  cairo_t* cr = p.cr();
  bool ok = true;
  auto photo = [&](int cell, Rgb ground) {
    p.RoundRect(cell * kCell + 8.5, 6.5, 84, 68, 6);
    p.Color(ground);
    cairo_fill_preserve(cr);
    p.Color(kLine);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    ok &= p.Icon("status/avatar-default-symbolic", cell * kCell + 26, 12, 48, kIcon);
  };
  auto stroke = [&](double x, double y, double dx, double dy, Rgb c) {
    cairo_move_to(cr, x, y);
    cairo_curve_to(cr, x + dx / 3, y - dy, x + 2 * dx / 3, y + dy, x + dx, y);
    p.Color(c);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
  };
  photo(0, Grey(70));
  stroke(37, 50, 26, 6, Rgb{0.35, 0.85, 0.4});
  stroke(14, 19, 20, 5, Rgb{0.95, 0.3, 0.3});
  stroke(64, 66, 22, 5, Rgb{0.95, 0.3, 0.3});
  photo(1, Grey(70));
  {
    const double dash[] = {4, 3};
    cairo_set_line_width(cr, 2);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_save(cr);
    cairo_translate(cr, kCell + 50, 40);
    cairo_scale(cr, 1.0, 1.25);
    cairo_arc(cr, 0, 0, 27, 0, 2 * M_PI);
    cairo_restore(cr);
    p.Color(kIcon);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_save(cr);
    cairo_translate(cr, kCell + 50, 41);
    cairo_scale(cr, 1.0, 1.4);
    cairo_arc(cr, 0, 0, 13, 0, 2 * M_PI);
    cairo_restore(cr);
    p.Color(kAccent);
    cairo_stroke(cr);
  }
  photo(2, Rgb{0.15, 0.62, 0.25});
  cairo_arc(cr, 2 * kCell + 79, 61, 12, 0, 2 * M_PI);
  p.Color(kDark);
  cairo_fill(cr);
  ok &= p.Icon("actions/color-select-symbolic", 2 * kCell + 70, 52, 18, kAccent);
  if (ok) p.Save("skin/matwizard.png");
}

// The content-aware resize handle, 24 px: an accent plate in the corner it sits in, with a
// double arrow along the diagonal the drag follows.
void ResizeCornerHandle() {
  Pic p(24, 24);
  cairo_t* cr = p.cr();
  p.RoundRect(1.5, 1.5, 21, 21, 4);
  p.Color(kAccent, 0.92);
  cairo_fill_preserve(cr);
  p.Color(kDark, 0.9);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // The corner itself: an L along the right and bottom edges.
  p.FillRect(19, 8, 2.5, 13.5, kDark);
  p.FillRect(8, 19, 13.5, 2.5, kDark);
  // The arrow from the top-left towards the corner and back.
  p.Color(kDark);
  cairo_set_line_width(cr, 1.8);
  cairo_move_to(cr, 6, 6);
  cairo_line_to(cr, 15, 15);
  cairo_stroke(cr);
  const double heads[2][6] = {{5, 5, 11, 5.5, 5.5, 11}, {16, 16, 10, 15.5, 15.5, 10}};
  for (const auto& h : heads) {
    cairo_move_to(cr, h[0], h[1]);
    cairo_line_to(cr, h[2], h[3]);
    cairo_line_to(cr, h[4], h[5]);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  p.Save("skin/corner.png");
}

// The lens blur's aperture shapes in 128-pixel cells, the opening white on black (the blur reads
// the green channel): round, six, five and eight blades, seven curved blades, a triangle, a
// square, a five-pointed star, a heart, the ring of a mirror lens, a diamond and the cat's eye of
// a lens vignetting toward the corner.
void ApertureShapes() {
  constexpr int C = 128, kCount = 12;
  Pic p(kCount * C, C);
  cairo_t* cr = p.cr();
  p.FillRect(0, 0, kCount * C, C, Grey(0));
  const double R = 58;
  // A regular polygon of n corners around (cx, cy), the first corner at angle a0.
  auto polygon = [&](double cx, double cy, int n, double r, double a0) {
    for (int i = 0; i < n; ++i) {
      const double a = a0 + 2 * M_PI * i / n;
      if (i == 0) cairo_move_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
      else cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    cairo_close_path(cr);
  };
  p.Color(Grey(255));
  for (int i = 0; i < kCount; ++i) {
    const double cx = i * C + C / 2.0, cy = C / 2.0;
    cairo_save(cr);
    switch (i) {
      case 0: cairo_arc(cr, cx, cy, R, 0, 2 * M_PI); break;
      case 1: polygon(cx, cy, 6, R, -M_PI / 2); break;
      case 2: polygon(cx, cy, 5, R, -M_PI / 2); break;
      case 3: polygon(cx, cy, 8, R, -M_PI / 2); break;
      case 4:
        // Rounded blades: a heptagon whose corners the round opening cuts off.
        cairo_arc(cr, cx, cy, R, 0, 2 * M_PI);
        cairo_clip(cr);
        polygon(cx, cy, 7, R * 1.07, -M_PI / 2);
        break;
      case 5: polygon(cx, cy + 8, 3, R, -M_PI / 2); break;
      case 6: cairo_rectangle(cr, cx - 46, cy - 46, 92, 92); break;
      case 7:
        for (int k = 0; k <= 10; ++k) {
          const double a = -M_PI / 2 + M_PI * k / 5, r = k % 2 ? R * 0.45 : R;
          if (k == 0) cairo_move_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
          else cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
        }
        cairo_close_path(cr);
        break;
      case 8:
        cairo_move_to(cr, cx, cy + 52);
        cairo_curve_to(cr, cx - 70, cy + 4, cx - 50, cy - 60, cx, cy - 24);
        cairo_curve_to(cr, cx + 50, cy - 60, cx + 70, cy + 4, cx, cy + 52);
        cairo_close_path(cr);
        break;
      case 9:
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_arc(cr, cx, cy, R, 0, 2 * M_PI);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, R * 0.48, 0, 2 * M_PI);
        break;
      case 10: polygon(cx, cy, 4, R, -M_PI / 2); break;
      case 11: {
        // The overlap of two discs: the aperture seen from the picture's corner.
        cairo_arc(cr, cx - 22, cy - 22, R, 0, 2 * M_PI);
        cairo_clip(cr);
        cairo_arc(cr, cx + 22, cy + 22, R, 0, 2 * M_PI);
        break;
      }
      default: break;
    }
    cairo_fill(cr);
    cairo_restore(cr);
  }
  p.Save("skin/aperture.png");
}

// The starlight filter's star shapes in 128-pixel cells, white light on black (the filter reads
// the green channel): four, six and eight rays, a cross-screen star with long thin rays, a
// sparkle of four long and four short rays around a glow, and a twelve-ray burst.
void StarShapes() {
  constexpr int C = 128, kCount = 6;
  Pic p(kCount * C, C);
  cairo_t* cr = p.cr();
  p.FillRect(0, 0, kCount * C, C, Grey(0));
  // A ray from the centre: a thin wedge that fades from white to black at its tip.
  auto ray = [&](double cx, double cy, double angle, double length, double width) {
    const double ex = cx + length * std::cos(angle), ey = cy + length * std::sin(angle);
    const double nx = -std::sin(angle) * width / 2, ny = std::cos(angle) * width / 2;
    cairo_pattern_t* g = cairo_pattern_create_linear(cx, cy, ex, ey);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 1);
    cairo_pattern_add_color_stop_rgba(g, 0.35, 1, 1, 1, 0.55);
    cairo_pattern_add_color_stop_rgba(g, 1, 1, 1, 1, 0);
    cairo_move_to(cr, cx + nx, cy + ny);
    cairo_line_to(cr, ex, ey);
    cairo_line_to(cr, cx - nx, cy - ny);
    cairo_close_path(cr);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  };
  auto glow = [&](double cx, double cy, double r) {
    cairo_pattern_t* g = cairo_pattern_create_radial(cx, cy, 0, cx, cy, r);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 1);
    cairo_pattern_add_color_stop_rgba(g, 0.3, 1, 1, 1, 0.6);
    cairo_pattern_add_color_stop_rgba(g, 1, 1, 1, 1, 0);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  };
  for (int i = 0; i < kCount; ++i) {
    const double cx = i * C + C / 2.0, cy = C / 2.0, L = 62;
    cairo_save(cr);
    cairo_rectangle(cr, i * C, 0, C, C);
    cairo_clip(cr);
    switch (i) {
      case 0:
        for (int k = 0; k < 4; ++k) ray(cx, cy, M_PI / 2 * k, L, 9);
        glow(cx, cy, 14);
        break;
      case 1:
        for (int k = 0; k < 6; ++k) ray(cx, cy, -M_PI / 2 + M_PI / 3 * k, L, 8);
        glow(cx, cy, 14);
        break;
      case 2:
        for (int k = 0; k < 8; ++k) ray(cx, cy, M_PI / 4 * k, k % 2 ? L * 0.7 : L, 7);
        glow(cx, cy, 14);
        break;
      case 3:
        for (int k = 0; k < 4; ++k) ray(cx, cy, M_PI / 4 + M_PI / 2 * k, L * 1.02, 4);
        glow(cx, cy, 10);
        break;
      case 4:
        for (int k = 0; k < 4; ++k) ray(cx, cy, M_PI / 2 * k, L, 6);
        for (int k = 0; k < 4; ++k) ray(cx, cy, M_PI / 4 + M_PI / 2 * k, L * 0.45, 5);
        glow(cx, cy, 22);
        break;
      case 5:
        for (int k = 0; k < 12; ++k) ray(cx, cy, M_PI / 6 * k, k % 2 ? L * 0.55 : L * 0.9, 5);
        glow(cx, cy, 16);
        break;
      default: break;
    }
    cairo_restore(cr);
  }
  p.Save("skin/starlight.png");
}

// ---- After a cut-out ---------------------------------------------------------------------------
// A bust (head and shoulders) standing on (cx, bottom), |h| pixels high, with a dark rim so that
// it reads on any ground.
void Bust(Pic& p, double cx, double bottom, double h, Rgb c, double a = 1.0) {
  cairo_t* cr = p.cr();
  const double r = h * 0.21, headY = bottom - h + r;
  cairo_new_path(cr);
  cairo_arc(cr, cx, headY, r, 0, 2 * M_PI);
  cairo_new_sub_path(cr);
  const double sw = h * 0.46, top = bottom - h * 0.5;
  cairo_move_to(cr, cx - sw, bottom);
  cairo_curve_to(cr, cx - sw, top, cx - sw * 0.45, top, cx, top);
  cairo_curve_to(cr, cx + sw * 0.45, top, cx + sw, top, cx + sw, bottom);
  cairo_close_path(cr);
  p.Color(kDark, a);
  cairo_set_line_width(cr, 3);
  cairo_stroke_preserve(cr);
  p.Color(c, a);
  cairo_fill(cr);
}

// A landscape picture (sky, sun, hills) in the box.
void Landscape(Pic& p, double x, double y, double w, double h) {
  cairo_t* cr = p.cr();
  cairo_save(cr);
  p.RoundRect(x, y, w, h, 4);
  cairo_clip(cr);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, y, 0, y + h);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.25, 0.45, 0.75);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.6, 0.78, 0.92);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  cairo_arc(cr, x + w * 0.75, y + h * 0.28, h * 0.12, 0, 2 * M_PI);
  p.Color(Rgb{1.0, 0.86, 0.45});
  cairo_fill(cr);
  cairo_move_to(cr, x, y + h);
  cairo_line_to(cr, x, y + h * 0.7);
  cairo_curve_to(cr, x + w * 0.25, y + h * 0.45, x + w * 0.45, y + h * 0.5, x + w * 0.6, y + h * 0.68);
  cairo_curve_to(cr, x + w * 0.75, y + h * 0.58, x + w * 0.9, y + h * 0.6, x + w, y + h * 0.72);
  cairo_line_to(cr, x + w, y + h);
  cairo_close_path(cr);
  p.Color(Rgb{0.3, 0.55, 0.3});
  cairo_fill(cr);
  cairo_restore(cr);
  p.RoundRect(x + 0.5, y + 0.5, w - 1, h - 1, 4);
  p.Color(kIcon, 0.8);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

// The follow-up tiles of a cut-out, 80-pixel cells: 0 new background from a picture, 1 background
// effects, 2 delete the background, 3 separate, 4 duplicate, 5 generated background.
void AfterMattingIcons() {
  constexpr int kCell = 80;
  Pic p(6 * kCell, kCell);
  cairo_t* cr = p.cr();
  {  // 0: the subject before a landscape
    Landscape(p, 6, 10, 62, 46);
    Bust(p, 50, 74, 46, kIcon);
  }
  {  // 1: the subject sharp before soft bokeh discs
    const double ox = kCell;
    const struct {
      double x, y, r, a;
    } discs[] = {{14, 20, 9, 0.55}, {32, 11, 6, 0.75}, {63, 17, 11, 0.5}, {67, 45, 7, 0.7}, {12, 48, 7, 0.6},
                 {50, 29, 5, 0.8}};
    for (const auto& d : discs) {
      cairo_pattern_t* g = cairo_pattern_create_radial(ox + d.x, d.y, 0, ox + d.x, d.y, d.r);
      cairo_pattern_add_color_stop_rgba(g, 0, kAccent.r, kAccent.g, kAccent.b, d.a);
      cairo_pattern_add_color_stop_rgba(g, 0.7, kAccent.r, kAccent.g, kAccent.b, d.a * 0.8);
      cairo_pattern_add_color_stop_rgba(g, 1, kAccent.r, kAccent.g, kAccent.b, 0);
      cairo_set_source(cr, g);
      cairo_arc(cr, ox + d.x, d.y, d.r, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_pattern_destroy(g);
    }
    Bust(p, ox + 40, 76, 50, kIcon);
  }
  {  // 2: the subject on the transparency chequer
    const double ox = 2 * kCell;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) p.FillRect(ox + 10 + x * 10, 8 + y * 10, 10, 10, (x + y) % 2 ? Grey(150) : Grey(90));
    cairo_rectangle(cr, ox + 10.5, 8.5, 59, 59);
    p.Color(kIcon, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Bust(p, ox + 40, 68, 44, kIcon);
  }
  {  // 3: two layers pulled apart: the background behind, the subject's layer before it
    const double ox = 3 * kCell;
    Landscape(p, ox + 4, 6, 46, 36);
    p.RoundRect(ox + 28, 34, 46, 40, 4);
    p.Color(Grey(70), 0.9);
    cairo_fill_preserve(cr);
    p.Color(kAccent);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    Bust(p, ox + 51, 73, 34, kIcon);
  }
  {  // 4: the subject and its copy
    const double ox = 4 * kCell;
    Bust(p, ox + 30, 66, 44, kIcon, 0.45);
    Bust(p, ox + 48, 76, 44, kIcon);
    p.FillRect(ox + 62, 8, 4, 16, kAccent);
    p.FillRect(ox + 56, 14, 16, 4, kAccent);
  }
  {  // 5: the subject on a studio gradient with a soft shadow
    const double ox = 5 * kCell;
    cairo_save(cr);
    p.RoundRect(ox + 6, 6, 68, 68, 5);
    cairo_clip(cr);
    cairo_pattern_t* g = cairo_pattern_create_radial(ox + 40, 30, 4, ox + 40, 40, 52);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.55, 0.78, 0.95);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.12, 0.22, 0.36);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    cairo_save(cr);
    cairo_translate(cr, ox + 47, 71);
    cairo_scale(cr, 1, 0.25);
    cairo_arc(cr, 0, 0, 24, 0, 2 * M_PI);
    cairo_restore(cr);
    p.Color(Grey(0), 0.45);
    cairo_fill(cr);
    Bust(p, ox + 40, 74, 48, kIcon);
    cairo_restore(cr);
  }
  p.Save("skin/aftermat.png");
}

// The smart-edge option of the matte tools: edgeopt.png (20 x 20), a shape whose hard edge
// turns into a soft band in the accent colour, and the tip picture edgeoptimize.jpg: a cut-out
// balloon whose left half still carries the brush's ragged edge with sky around it and whose
// right half follows the balloon, with the refined band dotted around it.
void EdgeOptimizePictures() {
  {
    Pic p(20, 20);
    cairo_t* cr = p.cr();
    p.RoundRect(2.5, 2.5, 15, 15, 2.5);
    p.Color(kIcon);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    // The subject's part below the diagonal.
    cairo_move_to(cr, 3, 17);
    cairo_line_to(cr, 3, 8);
    cairo_line_to(cr, 12, 17);
    cairo_close_path(cr);
    p.Color(kIcon);
    cairo_fill(cr);
    // The refined band along the edge.
    cairo_pattern_t* g = cairo_pattern_create_linear(5.5, 14.5, 10.5, 9.5);
    cairo_pattern_add_color_stop_rgba(g, 0, kAccent.r, kAccent.g, kAccent.b, 0);
    cairo_pattern_add_color_stop_rgba(g, 0.5, kAccent.r, kAccent.g, kAccent.b, 1);
    cairo_pattern_add_color_stop_rgba(g, 1, kAccent.r, kAccent.g, kAccent.b, 0);
    cairo_set_source(cr, g);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 3.5, 5.5);
    cairo_line_to(cr, 14.5, 16.5);
    cairo_stroke(cr);
    cairo_pattern_destroy(g);
    // A sparkle: the edge is found, not drawn.
    cairo_move_to(cr, 14.5, 2.5);
    cairo_line_to(cr, 15.5, 5);
    cairo_line_to(cr, 18, 6);
    cairo_line_to(cr, 15.5, 7);
    cairo_line_to(cr, 14.5, 9.5);
    cairo_line_to(cr, 13.5, 7);
    cairo_line_to(cr, 11, 6);
    cairo_line_to(cr, 13.5, 5);
    cairo_close_path(cr);
    p.Color(Rgb{1.0, 0.85, 0.35});
    cairo_fill(cr);
    p.Save("skin/edgeopt.png");
  }
  Pic p(kTipW, kTipH);
  cairo_t* cr = p.cr();
  for (int y = 0; y < kTipH; y += 10)
    for (int x = 0; x < kTipW; x += 10) p.FillRect(x, y, 10, 10, ((x + y) / 10) % 2 ? Grey(235) : Grey(190));
  const double cx = 120, cy = 62, r = 34;
  auto balloon = [&] {
    cairo_move_to(cr, cx, cy + r);
    cairo_line_to(cr, cx + 2, cy + r + 30);
    p.Color(Grey(40));
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    p.Color(Rgb{0.86, 0.25, 0.2});
    cairo_fill(cr);
    cairo_arc(cr, cx - 10, cy - 11, 9, 0, 2 * M_PI);
    p.Color(Rgb{1, 1, 1}, 0.35);
    cairo_fill(cr);
  };
  // Left: the brushed matte overshoots in round dabs and keeps a rim of sky.
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, cx, kTipH);
  cairo_clip(cr);
  const double dabs[][3] = {{-150, 12, 9}, {-120, 15, 8}, {-95, 9, 10}, {-70, 14, 9}, {-45, 11, 8},
                            {-20, 15, 10}, {5, 10, 9}, {30, 13, 8}, {55, 9, 9}, {80, 14, 8},
                            {105, 11, 10}, {130, 13, 9}, {155, 9, 8}, {180, 12, 9}, {205, 15, 9}};
  for (const auto& d : dabs) {
    const double a = d[0] * M_PI / 180;
    cairo_arc(cr, cx + (r + d[1] - 8) * std::cos(a), cy + (r + d[1] - 8) * std::sin(a), d[2], 0, 2 * M_PI);
    cairo_new_sub_path(cr);
  }
  cairo_arc(cr, cx, cy, r + 4, 0, 2 * M_PI);
  p.Color(Rgb{0.55, 0.72, 0.92});
  cairo_fill(cr);
  balloon();
  cairo_restore(cr);
  // Right: the refined edge, with the band it was solved in.
  cairo_save(cr);
  cairo_rectangle(cr, cx, 0, kTipW - cx, kTipH);
  cairo_clip(cr);
  balloon();
  const double dash[] = {2.0, 3.0};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_set_line_width(cr, 1.2);
  p.Color(Rgb{0.1, 0.45, 0.85});
  for (double rr : {r - 6.0, r + 6.0}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, rr, 0, 2 * M_PI);
    cairo_stroke(cr);
  }
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_restore(cr);
  p.FillRect(cx - 0.5, 0, 1, kTipH, Rgb{1, 1, 1});
  p.SaveJpeg("tips/edgeoptimize.jpg");
}

// The re-matte choice's pictures, selmattype1.png and selmattype2.png (96 x 72): 1 a subject whose
// dashed soft region is re-matted along its edge, 2 a matte curve over a grey ramp.
void SelMatTypePictures() {
  constexpr int kW = 96, kH = 72;
  bool ok = true;
  {
    Pic p(kW, kH);
    cairo_t* cr = p.cr();
    p.RoundRect(2.5, 2.5, kW - 5, kH - 5, 6);
    p.Color(Grey(70));
    cairo_fill_preserve(cr);
    p.Color(kLine);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    ok &= p.Icon("status/avatar-default-symbolic", 24, 8, 48, kIcon);
    const double dash[] = {4, 3};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, 62, 22, 15, 0, 2 * M_PI);
    p.Color(kAccent);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    if (ok) p.Save("skin/selmattype1.png");
  }
  {
    Pic p(kW, kH);
    cairo_t* cr = p.cr();
    p.RoundRect(2.5, 2.5, kW - 5, kH - 5, 6);
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, 0, kW, 0);
    cairo_pattern_add_color_stop_rgb(ramp, 0, 0.05, 0.05, 0.05);
    cairo_pattern_add_color_stop_rgb(ramp, 1, 0.85, 0.85, 0.85);
    cairo_set_source(cr, ramp);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(ramp);
    p.Color(kLine);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_move_to(cr, 10, kH - 10);
    cairo_curve_to(cr, 40, kH - 12, 46, 14, kW - 10, 10);
    p.Color(kAccent);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    const double handles[3][2] = {{10, kH - 10}, {48, 38}, {kW - 10, 10}};
    for (const auto& pt : handles) {
      cairo_arc(cr, pt[0], pt[1], 3.5, 0, 2 * M_PI);
      p.Color(Grey(240));
      cairo_fill(cr);
    }
    p.Save("skin/selmattype2.png");
  }
}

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
      ThemeConfig, Title, WindowButtons, HelpPicture, EditMenuIcons, DialogFrame, DialogIcon, MessageBoxIcons,
      TipPictures, SliderBar, SliderThumb, SliderButtons, PicViewTools, PropertyPencil, TabArrows, MainTabFrame,
      WindowIcon, FileDialogIcons, FolderTreeIcons, FolderButtons, AlbumTools, FolderThumb, PreviewCursors,
      PhotoTypeBadges, UnknownThumb, ExifBadge, GridCorner, EditViewStrip, SelectionStrip, ViewModeStrip, Cursors,
      Film, AdjustIcons, MenuButton, CommandMenuIcons, TipDemoPictures, AboutPicture, FreeCropDemo, StrokeDemo,
      SaveStrip, SaveIncludePicture, CurveTool, CurveHandles, CurveCursors, ToolBarStrip, HistoryStrip,
      CloneDemoPicture, UndoResetStrip, RotateAndBarrel, AnchorArrows, StereoTools, ExifGroupIcons, BlenderDivider,
      PickCursor, BatchStateIcons, SearchNodeIcons, SearchPageTools, TagArrows, LayerToolStrip, DescreenSizes,
      MaskToolStrip, OkPicture, BatchPrintIcons, BigCheck, VisualViews, DragCursor, WizardIcons,
      WizardTopicPictures, SelectionSigns, LayerRowPictures, TextToolStrip, CropPictures, FreeTransStrip,
      ChromaKeyPictures, GraphicStyleStrip, MatWizardPictures, ResizeCornerHandle, ApertureShapes, StarShapes,
      InOutToolPictures, InOutTipPictures, AfterMattingIcons, EdgeOptimizePictures, SelMatTypePictures};
  for (const auto& step : steps) step();
  if (g_failures) {
    std::fprintf(stderr, "skingen: %d picture(s) failed\n", g_failures);
    return 1;
  }
  return 0;
}
