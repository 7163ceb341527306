// Tests of the host-independent DOS rules.
#include "dos/dos.h"
#include "dos/dos_rules.h"

#include <gtest/gtest.h>

static bool matches(const char *pattern, const char *name) {
  char p[11], n[11];
  dos_fcb_form(pattern, p);
  dos_fcb_form(name, n);
  return dos_fcb_match(p, n);
}

TEST(DosRules, WildcardsMatchAsDosDoes) {
  struct {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*.*", "LASTCALL.BBS", true},        {"*.BBS", "LASTCALL.BBS", true},
      {"*.bbs", "LASTCALL.BBS", true},      {"LAST*.*", "LASTCALL.BBS", true},
      {"L*CALL.BBS", "LASTCALL.BBS", true}, // a star takes the rest of its field
      {"*.HIS", "LASTCALL.BBS", false},     {"INB?.HIS", "INB3.HIS", true},
      {"INB?.HIS", "INB.HIS", true}, // "?" also matches the blank at a name's end
      {"INB?.HIS", "INB12.HIS", false},     {"*", "README", true},
      {"*", "README.TXT", false},           {"????????.???", "A.B", true},
      {"CONFIG.RA", "config.ra", true},     {"SETUP.QM", "SETUP.QMX", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(DosRules, ShortNames) {
  struct {
    const char *host, *dos;
  } cases[] = {
      {"lastcall.bbs", "LASTCALL.BBS"},
      {"INB3.HIS", "INB3.HIS"},
      {"README", "README"},
      {"verylongname.txt", "VERYLO~1.TXT"},
      {"a.html", "A~1.HTM"},
      {"two.dots.x", "TWODOT~1.X"},
      {"with space", "WITHSP~1"},
      {".", "."},
      {"..", ".."},
      {"+++", "_~1"},
  };
  for (const auto &c : cases) {
    char out[13];
    dos_short_name(c.host, out);
    EXPECT_STREQ(out, c.dos) << c.host;
  }
}

TEST(DosRules, PackedDateAndTime) {
  EXPECT_EQ(dos_pack_date(1980, 1, 1), 0x0021);
  EXPECT_EQ(dos_pack_date(2026, 12, 22), ((2026 - 1980) << 9) | (12 << 5) | 22);
  EXPECT_EQ(dos_pack_date(1970, 6, 1), 0x0021); // before DOS time: its first day
  EXPECT_EQ(dos_pack_time(23, 59, 59), (23 << 11) | (59 << 5) | 29);
  EXPECT_EQ(dos_pack_time(0, 0, 1), 0);
}

TEST(DosRules, SharingModesAsShareEnforcesThem) {
  const uint8_t R = DOS_READ, RW = DOS_READ_WRITE, W = DOS_WRITE;
  struct {
    uint8_t first, second;
    bool refused;
  } cases[] = {
      {R | DOS_DENY_NONE, RW | DOS_DENY_WRITE, false},  // BBS reads, we write
      {RW | DOS_DENY_WRITE, R | DOS_DENY_NONE, false},  // a writer that allows readers
      {RW | DOS_DENY_WRITE, RW | DOS_DENY_WRITE, true}, // two writers
      {RW | DOS_DENY_WRITE, R | DOS_DENY_WRITE, true},  // would deny the writer it has
      {R | DOS_DENY_WRITE, R | DOS_DENY_WRITE, false},  // two readers of a configuration
      {R | DOS_DENY_ALL, R | DOS_DENY_NONE, true},
      {R | DOS_DENY_READ, W | DOS_DENY_NONE, false},
      {R | DOS_DENY_READ, R | DOS_DENY_NONE, true},
      {W | DOS_DENY_NONE, R | DOS_DENY_WRITE, true},
      {RW | DOS_SHARE_COMPAT, RW | DOS_SHARE_COMPAT, false}, // compatibility opens share
      {RW | DOS_SHARE_COMPAT, R | DOS_DENY_NONE, true},      // but not with sharing modes
      {R | DOS_DENY_NONE, RW | DOS_SHARE_COMPAT, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(dos_share_conflicts(c.second, dos_share_claims(c.first)), c.refused)
        << std::hex << int(c.first) << " then " << int(c.second);
  EXPECT_EQ(dos_share_claims(0x03), 0); // no such access
  EXPECT_EQ(dos_share_claims(0x50), 0); // no such sharing mode
}
