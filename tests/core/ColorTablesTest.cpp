/*
 * Pins the decode and encode tables at chosen entries, then checks across the whole range that
 * encoding undoes decoding for all 256 codes and that the encoder never steps down.
 */
#include <gtest/gtest.h>

#include "core/ColorTables.h"

TEST(ColorTables, TellingEntries) {
  InitColorTables();
  const int dec[][2] = {{0, 0}, {1, 20}, {10, 198}, {11, 218}, {128, 14027}, {254, 64377}, {255, 64955}};
  for (auto& e : dec) EXPECT_EQ(SrgbDecodeTable[e[0]], e[1]) << "sRGB code " << e[0];
  const int adobe[][2] = {{0, 0}, {1, 0}, {2, 2}, {128, 14271}, {255, 64974}};
  for (auto& e : adobe) EXPECT_EQ(AdobeDecodeTable[e[0]], e[1]) << "Adobe code " << e[0];
  // Code 255 begins at 64666, below the 64955 it decodes to, so white has some slack.
  const int enc[][2] = {{0, 0}, {1, 0}, {100, 5}, {205, 10}, {1000, 33}, {32768, 188},
                        {64665, 254}, {64666, 255}, {65535, 255}};
  for (auto& e : enc) EXPECT_EQ(SrgbEncodeTable[e[0]], e[1]) << "linear " << e[0];
}

TEST(ColorTables, DecodeThenEncodeGivesEveryCodeBack) {
  for (int i = 0; i < 256; ++i) EXPECT_EQ(SrgbEncodeTable[SrgbDecodeTable[i]], i) << i;
  for (int j = 1; j < 65536; ++j) ASSERT_LE(SrgbEncodeTable[j - 1], SrgbEncodeTable[j]) << j;
  for (int j = 64666; j < 65536; ++j) ASSERT_EQ(SrgbEncodeTable[j], 255) << j;
}
