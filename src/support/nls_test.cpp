// Tests of national case mapping, with country tables injected through the DOS services.
#include "dos/dos.h"
#include "support/nls.h"

#include <gtest/gtest.h>

namespace {
struct Nls : ::testing::Test {
  int (*saved)(uint8_t *) = dos_country_upper;
  void use(int (*source)(uint8_t *)) {
    dos_country_upper = source;
    nls_reset();
  }
  void TearDown() override {
    dos_country_upper = saved;
    nls_reset();
  }
};

// Code page 437: a-umlaut 84h to 8Eh, e-acute 82h to 90h, and e-grave 8Ah to "E".
int cp437(uint8_t t[128]) {
  for (int i = 0; i < 128; i++) t[i] = uint8_t(0x80 + i);
  t[0x84 - 0x80] = 0x8E;
  t[0x82 - 0x80] = 0x90;
  t[0x8A - 0x80] = 'E';
  return 128;
}
int none(uint8_t *) {
  return -1;
}
} // namespace

TEST_F(Nls, WithoutCountryTableOnlyAsciiLetters) {
  use(none);
  for (int c = 0; c < 256; c++) {
    bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    EXPECT_EQ(nls_toupper(uint8_t(c)), lower ? c - 32 : c);
    EXPECT_EQ(nls_tolower(uint8_t(c)), upper ? c + 32 : c);
  }
  char a[] = "LASTCALL", b[] = "config.ra", e[] = "";
  EXPECT_STREQ(nls_strlwr(a), "lastcall");
  EXPECT_STREQ(nls_strupr(b), "CONFIG.RA");
  EXPECT_STREQ(nls_strupr(e), "");
}

TEST_F(Nls, CountryTableAndItsInverse) {
  use(cp437);
  EXPECT_EQ(nls_toupper(0x84), 0x8E);
  EXPECT_EQ(nls_tolower(0x8E), 0x84);
  EXPECT_EQ(nls_tolower(0x90), 0x82);
  EXPECT_EQ(nls_toupper('e'), 'E');
  EXPECT_EQ(nls_tolower('E'), 'e');   // "e" is lower than e-grave
  EXPECT_EQ(nls_toupper(0x81), 0x81); // left unchanged by the table
  EXPECT_EQ(nls_tolower(0x81), 0x81);
  EXPECT_EQ(nls_toupper(0), 0);
  EXPECT_EQ(nls_tolower(0), 0);
  char s[] = "\x84pfel";
  EXPECT_STREQ(nls_strupr(s), "\x8E"
                              "PFEL");
}
