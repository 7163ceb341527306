// Tests of reading user.DOSATTRIB in the forms its writers use.
#include "dos/dos_attrib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using blob = std::vector<uint8_t>;

blob text(const std::string &s) {
  return blob(s.begin(), s.end());
}

// Samba's binary form: the text, padding to 2, version and level, padding to 4, then words.
blob ndr(const std::string &hex, uint16_t version, uint16_t level,
         const std::vector<uint32_t> &words) {
  blob b(hex.begin(), hex.end());
  b.push_back(0);
  if (b.size() % 2) b.push_back(0);
  for (uint16_t v : {version, level}) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  while (b.size() % 4) b.push_back(0);
  for (uint32_t w : words)
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(w >> (8 * i)));
  return b;
}

} // namespace

TEST(DosAttrib, EveryWritersForm) {
  blob samba417 = {0,    0, 5, 0, 5, 0, 0,    0,    0x11, 0,    0,    0,
                   0x23, 0, 0, 0, 0, 0, 0x4A, 0x91, 0x2C, 0xD7, 0x01, 0x00}; // 24 bytes
  struct {
    const char *what;
    blob value;
    int bits;
  } cases[] = {
      {"text", text("0x21"), 0x21},
      {"text with NUL", text(std::string("0x21\0", 5)), 0x21},
      {"text, upper case", text("0X2A"), 0x2A},
      {"text, hidden and system only", text("0x6"), 0x06},
      {"text, NULs behind", text(std::string("0x1\0\0\0", 6)), 0x01},
      {"Samba 4.17, version 5", samba417, 0x23},
      {"version 1: attributes first", ndr("", 1, 1, {0x01, 0, 0, 0, 0, 0}), 0x01},
      {"version 2: flags, attributes", ndr("", 2, 2, {0x1, 0x02, 0}), 0x02},
      {"version 3", ndr("", 3, 3, {0x1, 0x07, 0, 0, 0}), 0x07},
      {"version 4", ndr("", 4, 4, {0x1, 0x21, 0, 0}), 0x21},
      {"version 5 behind a text", ndr("0x20", 5, 5, {0x11, 0x01, 0, 0}), 0x01},
      {"version 5, valid bit of the attributes clear", ndr("", 5, 5, {0x10, 0x01, 0, 0}), 0x01},
      {"version 6", ndr("", 6, 6, {0x1, 0x01, 0, 0}), -1},
      {"level not the version", ndr("", 5, 4, {0x1, 0x01, 0, 0}), -1},
      {"cut short", blob(samba417.begin(), samba417.begin() + 14), -1},
      {"empty", blob(), -1},
      {"NUL only", blob{0}, -1},
      {"no digits", text("0x"), -1},
      {"not hexadecimal", text("0x2G"), -1},
      {"too many digits", text("0x123456789"), -1},
      {"decimal", text("33"), -1},
      {"garbage", text("\xff\xfe\x01"), -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(dos_attrib_parse(c.value.data(), c.value.size()), c.bits) << c.what;
  EXPECT_EQ(dos_attrib_parse(nullptr, 4), -1);
}
