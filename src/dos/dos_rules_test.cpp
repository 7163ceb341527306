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
  struct {
    dos_moment m;
    uint16_t date, time;
  } cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x0021, 0},
      {{2026, 12, 22, 23, 59, 59},
       ((2026 - 1980) << 9) | (12 << 5) | 22,
       (23 << 11) | (59 << 5) | 29},
      {{2026, 12, 22, 0, 0, 1}, ((2026 - 1980) << 9) | (12 << 5) | 22, 0},
      // Outside DOS time the time of day is clamped with the date, so that order is kept.
      {{1970, 6, 1, 23, 59, 59}, 0x0021, 0},
      {{2150, 1, 1, 0, 0, 0}, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const auto &c : cases) {
    uint16_t date, time;
    dos_pack(c.m, &date, &time);
    EXPECT_EQ(date, c.date) << c.m.year;
    EXPECT_EQ(time, c.time) << c.m.year;
  }
  dos_moment m = dos_unpack(((2026 - 1980) << 9) | (12 << 5) | 22, (23 << 11) | (59 << 5) | 29);
  EXPECT_EQ(m.year, 2026);
  EXPECT_EQ(m.month, 12);
  EXPECT_EQ(m.day, 22);
  EXPECT_EQ(m.hour, 23);
  EXPECT_EQ(m.minute, 59);
  EXPECT_EQ(m.second, 58);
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

// The directory of a DOS path as a configuration names it, and the path without the separators
// at its end: a root keeps its own, a drive's bare name is on that drive.
TEST(DosRules, ParentAndTrimmedPaths) {
  struct {
    const char *path, *trimmed, *parent;
  } cases[] = {
      {"C:\\RA\\CONFIG.RA", "C:\\RA\\CONFIG.RA", "C:\\RA"},
      {"C:\\RA\\", "C:\\RA", "C:\\"},
      {"C:\\CONFIG.RA", "C:\\CONFIG.RA", "C:\\"},
      {"C:\\", "C:\\", "C:\\"},
      {"C:CONFIG.RA", "C:CONFIG.RA", "C:"},
      {"CONFIG.RA", "CONFIG.RA", ""},
      {"/srv/bbs//", "/srv/bbs", "/srv"},
      {"/CONFIG.RA", "/CONFIG.RA", "/"},
      {"/", "/", "/"},
      {"ra/qm\\SETUP.QM", "ra/qm\\SETUP.QM", "ra/qm"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(dos_trimmed(c.path), c.trimmed) << c.path;
    EXPECT_EQ(dos_parent(c.path), c.parent) << c.path;
  }
}
