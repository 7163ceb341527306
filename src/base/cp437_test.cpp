// Tests of code page 437: the glyphs against the C library's own table, UTF-8 sequences.
#include "base/cp437.h"

#include <gtest/gtest.h>

#include <string>
#ifndef _WIN32
#include <iconv.h>
#endif

TEST(Cp437, UpperHalfAsTheCLibraryHasIt) {
#ifdef _WIN32
  GTEST_SKIP() << "no iconv on this host";
#else
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == iconv_t(-1)) GTEST_SKIP() << "the C library has no IBM437 converter";
  for (int b = 0x20; b < 0x100; b++) {
    if (b == 0x7F) continue; // the C library keeps DEL a control; the PC shows a house
    char in[1] = {char(b)}, out[8];
    char *ip = in, *op = out;
    size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << b;
    std::string expect;
    utf8_append(&expect, cp437_glyph(uint8_t(b)));
    EXPECT_EQ(std::string(out, size_t(op - out)), expect) << std::hex << b;
  }
  iconv_close(cd);
#endif
}

TEST(Cp437, ControlBytesHaveTheirPictures) {
  EXPECT_EQ(cp437_glyph(0x10), 0x25BA); // the banner's arrow
  EXPECT_EQ(cp437_glyph(0x01), 0x263A);
  EXPECT_EQ(cp437_glyph(0x1B), 0x2190);
  EXPECT_EQ(cp437_glyph(0x7F), 0x2302);
  EXPECT_EQ(cp437_glyph(0x00), 0x0000);
}

TEST(Cp437, ShownTextEscapesControlsAndDecodesLetters) {
  EXPECT_EQ(cp437_shown("J\x81rgen M\x81ller"), "J\xC3\xBCrgen M\xC3\xBCller");
  EXPECT_EQ(cp437_shown(std::string("a\x1B]0;x\x07\0z\x7F", 10)), "a\\x1B]0;x\\x07\\x00z\\x7F");
  EXPECT_EQ(cp437_shown("\xE1\xFF"), "\xC3\x9F\xC2\xA0"); // sharp s, no-break space
}

TEST(Cp437, EscapedTextKeepsLetters) {
  EXPECT_EQ(cp437_escaped(std::string("Eve\x1B]0;x\x07\x1B[2J\x7F\x81", 15)),
            "Eve\\x1B]0;x\\x07\\x1B[2J\\x7F\x81");
  EXPECT_EQ(cp437_escaped("John Doe"), "John Doe");
}

// The one rule of what a console never gets raw: C0 controls and DEL, and the UTF-8 of the
// C1 controls (U+0080 to U+009F, CSI among them), which CP437 bytes such as a box corner and
// a letter (0xC2 0x9B) spell too. Escaped and shown alike, byte by byte.
TEST(Cp437, ControlsAreEscapedByOneRule) {
  struct {
    std::string text;
    size_t control;      // cp437_control_at of its first bytes
    const char *escaped; // cp437_escaped
    const char *shown;   // cp437_shown
  } cases[] = {
      {"\x1B[2J", 1, "\\x1B[2J", "\\x1B[2J"},
      {"\x7F", 1, "\\x7F", "\\x7F"},
      {std::string("\0", 1), 1, "\\x00", "\\x00"},
      {"\xC2\x9B"
       "2J",
       2,
       "\\xC2\\x9B"
       "2J",
       "\\xC2\\x9B"
       "2J"},                                              // CSI in UTF-8
      {"\xC2\x80", 2, "\\xC2\\x80", "\\xC2\\x80"},         // the first C1
      {"\xC2\x9F", 2, "\\xC2\\x9F", "\\xC2\\x9F"},         // the last
      {"\xC2\xA0", 0, "\xC2\xA0", "\xE2\x94\xAC\xC3\xA1"}, // no-break space: ┬á
      {"\xC2", 0, "\xC2", "\xE2\x94\xAC"},                 // a lone lead byte
      {"\x9B", 0, "\x9B", "\xC2\xA2"},                     // a DOS cent sign alone
      {"\xC3\x9B", 0, "\xC3\x9B", "\xE2\x94\x9C\xC2\xA2"}, // U+00DB, no control
      {"M\x81ller", 0, "M\x81ller", "M\xC3\xBCller"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(cp437_control_at(c.text.data(), c.text.size()), c.control) << c.escaped;
    EXPECT_EQ(cp437_escaped(c.text), c.escaped);
    EXPECT_EQ(cp437_shown(c.text), c.shown) << c.escaped;
  }
  EXPECT_EQ(cp437_control_at("\xC2", 1), 0u); // cut before its second byte
  EXPECT_EQ(cp437_control_at("", 0), 0u);
}

TEST(Cp437, Utf8Sequences) {
  struct {
    const char *s;
    size_t len;
  } cases[] = {
      {"\xC3\xBC", 2},
      {"\xE2\x96\xBA", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xC0\xBC", 0},
      {"\xE0\x80\x80", 0},
      {"\xED\xA0\x80", 0}, // overlong, surrogate
      {"\xF4\x90\x80\x80", 0},
      {"\x81r", 0},
      {"\xC3", 0},
      {"a", 0},
  };
  for (const auto &c : cases) {
    std::string s = c.s;
    EXPECT_EQ(utf8_sequence(s.data(), s.size()), c.len) << s;
  }
  std::string out;
  for (uint32_t cp : {0x41u, 0xFCu, 0x25BAu, 0x1F600u}) utf8_append(&out, cp);
  EXPECT_EQ(out, "A\xC3\xBC\xE2\x96\xBA\xF0\x9F\x98\x80");
}
