// Tests of the text helpers: length-prefixed fields, formatting and the decimal conversion.
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Text, LengthPrefixedFields) {
  uint8_t rec[12];
  std::memset(rec, '#', sizeof rec);
  const pstr_field f{2, 5};
  pstr_put(rec, f, "Springfield");
  EXPECT_EQ(rec[2], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec), sizeof rec), "##\x05Sprin####");
  EXPECT_EQ(pstr_get(rec, f), "Sprin");
  EXPECT_FALSE(pstr_too_long(rec, f));
  rec[2] = 200; // a length beyond the field reads its width
  EXPECT_EQ(pstr_get(rec, f), "Sprin");
  EXPECT_TRUE(pstr_too_long(rec, f));
  pstr_put(rec, f, "");
  EXPECT_EQ(pstr_get(rec, f), "");
}

TEST(Text, DecimalConversion) {
  struct {
    const char *s;
    int16_t v;
  } cases[] = {{"3", 3},      {"-2", -2},     {"0", 0},        {"", 0},
               {"text", 0},   {"  +12x", 12}, {"70000", 4464}, {"-32768", -32768},
               {"65535", -1}, {"\t\n7", 7},   {"- 1", 0}};
  for (const auto &c : cases) EXPECT_EQ(decimal16(c.s, c.s + std::strlen(c.s)), c.v) << c.s;
}

TEST(Text, FormattingIsCutToFit) {
  char buf[8];
  EXPECT_EQ(text_format(buf, sizeof buf, "%5u|%02d", 42u, 7), 7);
  EXPECT_STREQ(buf, "   42|0");
  EXPECT_EQ(text_format(buf, sizeof buf, "%s", "abc"), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(text_format(buf, 0, "%s", "abc"), 0);
}
