// Fonts for the software-drawn interface: a face looked up by name through fontconfig and
// rasterised by FreeType into 8-bit coverage.
//
// A font is made by its cell height in pixels (ascent plus descent, as the toolkit sizes
// text), its weight (400 normal, 700 bold) and slant. A name that is not installed resolves
// to DejaVu Sans, so that the results for a given name and size do not depend on which other
// faces the machine happens to have. Characters the face lacks are taken from a face that
// fontconfig finds for them.
//
// Text metrics: the width of a text is the sum of its characters' whole-pixel advances (no
// kerning), the height is the cell height. Each font carries its own lock, so one font may be
// used from several threads.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The face every absent name resolves to.
inline constexpr char kDefaultFontFamily[] = "DejaVu Sans";

// Cell heights outside 1..kMaxFontCellHeight are refused.
inline constexpr int kMaxFontCellHeight = 2048;

// The installed families the text tool offers: scalable outline faces that can show the Latin
// letters, each family once (its first name), sorted by name as UTF-16 units compare.
std::vector<std::u16string> ListFontFamilies();

class Font {
 public:
  Font();
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Looks the face up and sizes it; a font made before is released first. 1, or 0 when no
  // face can be opened or the size is refused (the font is then empty).
  int Create(std::u16string_view face, int cellHeight, int weight = 400, bool italic = false);
  void Free();
  bool IsValid() const;

  int CellHeight() const;
  int Ascent() const;   // baseline below the top of the cell
  int Weight() const;   // as asked for
  bool Italic() const;  // as asked for
  // Family and file of the face that was opened (for tests and diagnostics).
  std::string FamilyName() const;
  std::string FilePath() const;

  // Width in pixels of |text| (UTF-16; a surrogate pair is one character). 0 for an empty
  // font.
  int32_t MeasureWidth(std::u16string_view text);
  // Width as above and height = the cell height.
  void Measure(std::u16string_view text, int32_t* width, int32_t* height);

  // Draws the coverage of |text| into an 8-bit plane with the top-left corner of the first
  // cell at (x, y); each pixel keeps the larger of its value and the glyph's. Pixels are
  // |step| bytes apart (4 draws into one channel of a BGRA picture), rows |stride| bytes.
  // Everything outside the plane is clipped.
  void Draw(std::u16string_view text, uint8_t* plane, int32_t stride, int32_t width, int32_t height, int32_t x,
            int32_t y, int32_t step = 1);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
