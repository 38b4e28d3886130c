/*
 * Turns UTF-16 text into 8-bit coverage, with fontconfig choosing font files and FreeType scaling
 * and rendering them. Create picks a file and opens it at a size that fits the cell; MeasureWidth
 * and Draw then walk the text character by character and take glyphs from a per-font cache that is
 * filled on demand. Characters missing from the main face may come from a few extra faces opened
 * along the way. Two locks are involved: a font's own lock is taken first and the global library
 * lock inside it, never the other way round. Create and Free swap the font's state without a lock,
 * so they must not overlap other calls on the same Font.
 */
#include "platform/Font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Text.h"

namespace platform {
namespace {

// FreeType's library object may not open or close faces from two threads at once, and
// fontconfig's matching is kept to one thread at a time as well.
std::mutex g_libraryLock;
// Made on first use and kept from then on. After a failed start it stays null, and the next call
// to Library() tries again.
FT_Library g_library = nullptr;

// Under g_libraryLock.
FT_Library Library() {
  if (!g_library) {
    FcInit();
    if (FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  }
  return g_library;
}

struct FaceFile {
  std::string path;
  int index = 0;
  std::string family;
};

// Returns a copy of the |n|th family name, or an empty string past the last one. The copy matters
// because fontconfig's string belongs to the pattern and goes away with it.
std::string FamilyOf(FcPattern* p, int n) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, FC_FAMILY, n, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char*>(s);
}

bool FileOf(FcPattern* p, FaceFile* out) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) return false;
  int index = 0;
  // The index picks a face inside a collection file; it stays 0 when the pattern has none.
  FcPatternGetInteger(p, FC_INDEX, 0, &index);
  out->path = reinterpret_cast<const char*>(file);
  out->index = index;
  out->family = FamilyOf(p, 0);
  return true;
}

bool HasFamily(FcPattern* p, const std::string& family) {
  // A font can carry several family names, such as translated ones, so each is compared until
  // FamilyOf gives an empty string.
  for (int n = 0;; ++n) {
    std::string f = FamilyOf(p, n);
    if (f.empty()) return false;
    if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(f.c_str()),
                           reinterpret_cast<const FcChar8*>(family.c_str())) == 0)
      return true;
  }
}

// Best installed file for a family, weight and slant. With |exact|, a match whose family is
// not the one asked for counts as no match. Under g_libraryLock.
bool MatchFamily(const std::string& family, int weight, bool italic, bool exact, FaceFile* out) {
  FcPattern* pat = FcPatternCreate();
  if (!pat) return false;
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // Substitution applies the user's fontconfig rules and fills in defaults; FcFontMatch expects
  // both steps to have been done on the pattern.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return false;
  // FcFontMatch returns the nearest font even when the family is not installed, hence the name
  // check for |exact|. FileOf copies what it needs before the match is destroyed.
  bool ok = (!exact || HasFamily(match, family)) && FileOf(match, out);
  FcPatternDestroy(match);
  return ok;
}

// A scalable face that has |cp|, preferring |family|. Under g_libraryLock.
bool MatchCharacter(char32_t cp, const std::string& family, FaceFile* out) {
  FcPattern* pat = FcPatternCreate();
  FcCharSet* set = FcCharSetCreate();
  bool ok = false;
  if (pat && set && FcCharSetAddChar(set, cp)) {
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddCharSet(pat, FC_CHARSET, set);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pat, &result)) {
      FcCharSet* has = nullptr;
      // The character set is only a preference in matching, so the best match can still lack the
      // character and has to be asked.
      ok = FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && has && FcCharSetHasChar(has, cp) &&
           FileOf(match, out);
      FcPatternDestroy(match);
    }
  }
  if (set) FcCharSetDestroy(set);
  if (pat) FcPatternDestroy(pat);
  return ok;
}

// A rendered glyph in whole pixels: left and top place the bitmap relative to the pen and the
// baseline, with top counted upwards. bits holds width * height coverage bytes without row
// padding, and stays empty for a glyph with no ink, such as a space.
struct Glyph {
  int32_t advance = 0;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bits;
};

struct SizedFace {
  FT_Face face = nullptr;
  std::string path;
  int index = 0;
};

// Glyphs kept per font before the cache starts over.
constexpr size_t kGlyphCacheLimit = 8192;
// Extra faces a font may open for characters its own face lacks.
constexpr size_t kFallbackLimit = 8;

}  // namespace

// The state behind one Font. lock guards the glyph cache, the fallback tables and the FreeType
// faces, whose glyph slot is overwritten by each load; the remaining fields are set by Create
// before the object is published.
struct Font::Impl {
  std::mutex lock;
  SizedFace primary;
  std::vector<SizedFace> fallbacks;
  // Holds an index into fallbacks, so that a search through fontconfig happens once per character,
  // misses included.
  std::unordered_map<char32_t, int> fallbackOf;  // -1: none has it
  std::unordered_map<char32_t, Glyph> glyphs;
  std::string family;
  int cellHeight = 0;
  int ascent = 0;
  int weight = 400;
  bool italic = false;
  bool emboldenPrimary = false;
  bool slantPrimary = false;

  ~Impl() {
    // Closing faces needs the library lock, so an Impl must not be destroyed by a thread that
    // already holds it.
    std::lock_guard<std::mutex> g(g_libraryLock);
    if (primary.face) FT_Done_Face(primary.face);
    for (SizedFace& f : fallbacks) FT_Done_Face(f.face);
  }

  // Opens the file and scales it so that its ascent plus descent fill the cell.
  // Under g_libraryLock.
  static FT_Face OpenSized(const FaceFile& file, int cellHeight, int* ascentOut) {
    FT_Library lib = Library();
    if (!lib) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, file.path.c_str(), file.index, &face) != 0) return nullptr;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
      FT_Done_Face(face);
      return nullptr;
    }
    int64_t asc = 0, desc = 0;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
      // FreeType marks an absent OS/2 table with version 0xFFFF. Without usable values there, the
      // face's general ascender and descender are used, and failing those an 80/20 split of the
      // em.
      if (os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
      }
    }
    if (asc + desc <= 0) {
      asc = face->ascender;
      // FreeType gives the descender as a negative number below the baseline; here it is a
      // positive depth.
      desc = -face->descender;
    }
    if (asc + desc <= 0 || asc < 0) {
      asc = face->units_per_EM * 4 / 5;
      desc = face->units_per_EM - asc;
    }
    const int64_t total = asc + desc;
    // The em size in 1/64 pixel that makes ascent plus descent equal the cell, rounded to nearest.
    // With 2048 units per em, ascent 1900, descent 500 and a cell of 24, this is 6293856 / 4800 =
    // 1311, about 20.5 pixels. At 72 dpi a point is one pixel.
    const int64_t em64 = ((int64_t)cellHeight * 64 * face->units_per_EM * 2 + total) / (2 * total);
    if (em64 <= 0 || FT_Set_Char_Size(face, 0, (FT_F26Dot6)em64, 72, 72) != 0) {
      FT_Done_Face(face);
      return nullptr;
    }
    // The same rounding gives the baseline's distance from the top of the cell: in that example
    // (91200 + 2400) / 4800 = 19.
    if (ascentOut) *ascentOut = (int)(((int64_t)cellHeight * asc * 2 + total) / (2 * total));
    return face;
  }

  // The face that draws |cp| (nullptr: the primary's missing-glyph box). Under lock.
  FT_Face FaceFor(char32_t cp, bool* synthetic) {
    *synthetic = true;
    // ASCII stays with the primary face even when it has no glyph, so control characters never
    // start a font search.
    if (FT_Get_Char_Index(primary.face, cp) != 0 || cp < 0x80) return primary.face;
    auto it = fallbackOf.find(cp);
    int idx = -1;
    if (it != fallbackOf.end()) {
      idx = it->second;
    } else {
      FaceFile file;
      std::lock_guard<std::mutex> g(g_libraryLock);
      // A match in the primary's own file counts as none, as the primary has already been asked.
      if (MatchCharacter(cp, family, &file) && file.path != primary.path) {
        for (size_t i = 0; i < fallbacks.size(); ++i)
          if (fallbacks[i].path == file.path && fallbacks[i].index == file.index) idx = (int)i;
        // Once the limit is reached, a character whose face is not open yet is recorded as -1 and
        // gets the primary's missing-glyph box.
        if (idx < 0 && fallbacks.size() < kFallbackLimit) {
          if (FT_Face f = OpenSized(file, cellHeight, nullptr)) {
            fallbacks.push_back(SizedFace{f, file.path, file.index});
            idx = (int)fallbacks.size() - 1;
          }
        }
      }
      fallbackOf[cp] = idx;
    }
    if (idx < 0) return primary.face;
    *synthetic = false;
    return fallbacks[(size_t)idx].face;
  }

  // Returns the cached glyph, rendering it on first use. The reference holds only until the next
  // call, which may empty the full cache. A glyph that fails to load is cached too, with no bits
  // and an advance of 0. Under lock.
  const Glyph& GlyphFor(char32_t cp) {
    auto it = glyphs.find(cp);
    if (it != glyphs.end()) return it->second;
    if (glyphs.size() >= kGlyphCacheLimit) glyphs.clear();
    Glyph g;
    bool synthetic = true;
    FT_Face face = FaceFor(cp, &synthetic);
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    // Embedded bitmaps are refused because the synthetic bold and slant below, like the exact
    // scaling, need an outline.
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) == 0) {
      FT_GlyphSlot slot = face->glyph;
      if (synthetic && emboldenPrimary) FT_GlyphSlot_Embolden(slot);
      if (synthetic && slantPrimary) FT_GlyphSlot_Oblique(slot);
      // Read after emboldening, which widens the advance. The value is in 1/64 pixel and is
      // rounded to nearest: 609 becomes 641 >> 6 = 10.
      g.advance = (int32_t)((slot->advance.x + 32) >> 6);
      // If rendering fails, the advance is already stored, so the pen still moves past the
      // character.
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        const FT_Bitmap& bm = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = (int32_t)bm.width;
        g.height = (int32_t)bm.rows;
        g.bits.resize((size_t)g.width * g.height);
        // FreeType's rows lie pitch bytes apart, which may exceed the width, so they are copied
        // one by one into the packed form.
        for (int32_t y = 0; y < g.height; ++y)
          std::memcpy(g.bits.data() + (size_t)y * g.width, bm.buffer + (ptrdiff_t)y * bm.pitch, (size_t)g.width);
      }
    }
    return glyphs.emplace(cp, std::move(g)).first->second;
  }
};

namespace {

// Next character of UTF-16 text; an unpaired surrogate reads as U+FFFD.
char32_t NextChar(std::u16string_view t, size_t& i) {
  // Needs i < t.size(); moves i past one unit, or past two for a surrogate pair.
  char16_t c = t[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < t.size() && t[i] >= 0xDC00 && t[i] <= 0xDFFF) {
    // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    char32_t cp = 0x10000 + (((char32_t)c - 0xD800) << 10) + ((char32_t)t[i] - 0xDC00);
    ++i;
    return cp;
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

}  // namespace

Font::Font() = default;
Font::~Font() = default;

int Font::Create(std::u16string_view face, int cellHeight, int weight, bool italic) {
  // The old font goes first, so after any failure below the object is empty and not still holding
  // the previous font.
  Free();
  if (cellHeight < 1 || cellHeight > kMaxFontCellHeight) return 0;
  // Declared outside the locked block on purpose: on an early return the guard is released first,
  // and only then does ~Impl take the same mutex, which is not recursive.
  auto impl = std::make_unique<Impl>();
  std::string wanted = ToUtf8(face);
  FaceFile file;
  {
    std::lock_guard<std::mutex> g(g_libraryLock);
    if (!Library()) return 0;
    // Three tries: the family asked for, the default family by name, then whatever fontconfig
    // thinks nearest to the default.
    bool found = !wanted.empty() && MatchFamily(wanted, weight, italic, true, &file);
    if (!found) found = MatchFamily(kDefaultFontFamily, weight, italic, true, &file);
    if (!found) found = MatchFamily(kDefaultFontFamily, weight, italic, false, &file);
    if (!found) return 0;
    impl->primary.face = Impl::OpenSized(file, cellHeight, &impl->ascent);
    if (!impl->primary.face) return 0;
  }
  impl->primary.path = file.path;
  impl->primary.index = file.index;
  impl->family = file.family;
  impl->cellHeight = cellHeight;
  impl->weight = weight;
  impl->italic = italic;
  FT_Face f = impl->primary.face;
  // When the chosen file has no bold or italic style of its own, the effect is applied to its
  // glyphs at rendering time. Weights from 600 up count as bold.
  impl->emboldenPrimary = weight >= 600 && !(f->style_flags & FT_STYLE_FLAG_BOLD);
  impl->slantPrimary = italic && !(f->style_flags & FT_STYLE_FLAG_ITALIC);
  m_impl = std::move(impl);
  return 1;
}

void Font::Free() { m_impl.reset(); }
bool Font::IsValid() const { return m_impl != nullptr; }
int Font::CellHeight() const { return m_impl ? m_impl->cellHeight : 0; }
int Font::Ascent() const { return m_impl ? m_impl->ascent : 0; }
int Font::Weight() const { return m_impl ? m_impl->weight : 0; }
bool Font::Italic() const { return m_impl && m_impl->italic; }
std::string Font::FamilyName() const { return m_impl ? m_impl->family : std::string(); }
std::string Font::FilePath() const { return m_impl ? m_impl->primary.path : std::string(); }

int32_t Font::MeasureWidth(std::u16string_view text) {
  if (!m_impl) return 0;
  std::lock_guard<std::mutex> g(m_impl->lock);
  // Advances are summed in 64 bits and clamped at the end, so very long text cannot overflow. No
  // kerning is applied, which keeps the width equal to the pen movement in Draw.
  int64_t w = 0;
  for (size_t i = 0; i < text.size();) w += m_impl->GlyphFor(NextChar(text, i)).advance;
  return (int32_t)std::clamp<int64_t>(w, 0, INT32_MAX);
}

void Font::Measure(std::u16string_view text, int32_t* width, int32_t* height) {
  if (width) *width = MeasureWidth(text);
  if (height) *height = CellHeight();
}

void Font::Draw(std::u16string_view text, uint8_t* plane, int32_t stride, int32_t width, int32_t height, int32_t x,
                int32_t y, int32_t step) {
  if (!m_impl || !plane || width <= 0 || height <= 0 || step <= 0) return;
  std::lock_guard<std::mutex> g(m_impl->lock);
  int64_t pen = x;
  // y is the top of the cell; adding the ascent gives the baseline from which each glyph's top is
  // measured.
  const int64_t base = (int64_t)y + m_impl->ascent;
  for (size_t i = 0; i < text.size() && pen < width;) {
    const Glyph& gl = m_impl->GlyphFor(NextChar(text, i));
    const int64_t gx = pen + gl.left, gy = base - gl.top;
    // Advanced before the empty check, so spaces still move the pen.
    pen += gl.advance;
    if (gl.bits.empty()) continue;
    // The glyph box is clipped to the plane, while gx and gy keep the unclipped corner for
    // indexing. A 10-wide glyph at gx = -3 is drawn from plane column 0 with its own column 3.
    const int64_t x0 = std::max<int64_t>(gx, 0), x1 = std::min<int64_t>(gx + gl.width, width);
    const int64_t y0 = std::max<int64_t>(gy, 0), y1 = std::min<int64_t>(gy + gl.height, height);
    for (int64_t py = y0; py < y1; ++py) {
      const uint8_t* s = gl.bits.data() + (size_t)(py - gy) * gl.width;
      uint8_t* d = plane + (ptrdiff_t)py * stride;
      for (int64_t px = x0; px < x1; ++px) {
        // step is the distance in bytes between neighbouring pixels, so one channel of an
        // interleaved image can be the target.
        uint8_t& v = d[px * step];
        // Keeps the larger coverage, so where neighbouring glyphs overlap neither erases the other
        // and the sum cannot overflow.
        v = std::max(v, s[px - gx]);
      }
    }
  }
}

}  // namespace platform

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps a few bytes of its initialisation unreachable for the life of the process
// (FcInit alone shows it); that is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace platform {

// Names the scalable outline families that have A, Z, a and z, a quick test for basic Latin. Only
// the first family name of each font is used, and names starting with '@' are left out.
std::vector<std::u16string> ListFontFamilies() {
  std::vector<std::u16string> out;
  std::lock_guard<std::mutex> g(g_libraryLock);
  if (!Library()) return out;
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SCALABLE, FC_OUTLINE, FC_CHARSET, nullptr);
  FcFontSet* set = pat && os ? FcFontList(nullptr, pat, os) : nullptr;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* p = set->fonts[i];
      FcBool scalable = FcFalse, outline = FcFalse;
      FcCharSet* chars = nullptr;
      if (FcPatternGetBool(p, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
      if (FcPatternGetBool(p, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
      if (FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) != FcResultMatch || !chars) continue;
      bool latin = true;
      for (char32_t c : {U'A', U'Z', U'a', U'z'}) latin = latin && FcCharSetHasChar(chars, c);
      const std::string family = FamilyOf(p, 0);
      if (!latin || family.empty() || family[0] == '@') continue;
      out.push_back(FromUtf8(family));
    }
    FcFontSetDestroy(set);
  }
  if (os) FcObjectSetDestroy(os);
  if (pat) FcPatternDestroy(pat);
  // One family shows up once per style or file, so sorting brings equal names together for unique
  // to drop. The order is by UTF-16 code unit, not by language.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace platform
