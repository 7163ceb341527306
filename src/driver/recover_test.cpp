// Tests of the roll-forward's decisions, as tables: where a piece stands, what no hand-over
// writes, where a rewritten start stands, whose an output is.
#include "driver/recover.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<uint8_t> b(const std::string &s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

// An appended piece "AB\0D" (records hold zeros too) meant for offset 2 of a file, against
// the file as the roll-forward finds it. A hand-over of this release claims the place before it
// writes there, extending the file over the whole piece: the place holds nothing but the piece
// while the file ends at the place (not claimed) or reaches the piece's end, every byte from the
// place zero (claimed, not yet written) or the piece's own. A record of an older release, which
// claimed nothing, may also end the file with a start of the piece.
TEST(Recover, WhereAPieceStands) {
  using namespace std::string_literals;
  struct {
    const char *what;
    std::string file; // the output's bytes now
    bool in_place, in_place_unclaimed;
  } cases[] = {
      {"not begun", "xx", true, true},
      {"claimed, nothing written", "xx\0\0\0\0"s, true, true},
      {"claimed, written in part", "xxAB\0\0"s, true, true},
      {"whole", "xxAB\0D"s, true, true},
      {"whole, others appended behind", "xxAB\0Dyy"s, true, true},
      {"claimed, others appended behind", "xx\0\0\0\0yy"s, true, true},
      {"a block of it lost, one behind it kept", "xx\0B\0D"s, true, true},
      {"a start at the end", "xxA", false, true},
      {"another's byte in its place", "xxAz\0D"s, false, false},
      {"others' bytes at its place", "xxzzzz", false, false},
      {"a start at the end, others' bytes behind", "xxAyyy", false, false},
      {"the file cut below its place", "x", false, false},
  };
  for (const auto &c : cases) {
    intent_output o;
    o.at = 2;
    o.data = b("AB\0D"s);
    o.before = b("xx");
    int64_t size = int64_t(c.file.size());
    std::vector<uint8_t> bytes = b(c.file.substr(0, 6));
    for (bool claimed : {true, false}) {
      piece_plan p = plan_piece(o, claimed, size, 0, bytes);
      bool want = claimed ? c.in_place : c.in_place_unclaimed;
      EXPECT_EQ(p.outcome == piece_outcome::in_place, want) << c.what << " claimed " << claimed;
      if (want) {
        EXPECT_EQ(p.place, 2) << c.what;
        EXPECT_EQ(p.write, c.file.substr(2, 4) != "AB\0D"s) << c.what;
      }
    }
  }
}

// A piece that is not at its place is looked for where a pack of the mailer's oldest records
// moved it: its bytes or zeros (the place claimed), on the grid of history records counted
// from its place, or at a line's start in a text file, the bytes kept from before its place
// right before it, else the latest such place. A file that a pack left ending at the piece's
// place, or whose claimed zeros a pack moved over themselves, is told by those bytes too.
TEST(Recover, WhereAPackMovedAPiece) {
  const std::string r1(102, 'a'), r2(102, 'b'), m(102, 'm'), k(102, 'k'), z(102, '\0');
  struct {
    const char *what;
    uint8_t role;
    std::string data, before, file; // the piece, the bytes kept before its place, the file
    int64_t at;
    piece_outcome outcome;
    int64_t place;
    bool write;
  } cases[] = {
      {"two records dropped in front", INTENT_HISTORY, r1 + r2, k, k + r1 + r2 + m, 306,
       piece_outcome::moved, 102, false},
      {"at its place", INTENT_HISTORY, r1 + r2, k, m + k + r1 + r2, 204, piece_outcome::in_place,
       204, false},
      {"off the grid", INTENT_HISTORY, r1 + r2, k, "x" + k + r1 + r2, 306, piece_outcome::at_end,
       307, true},
      {"only a part of it", INTENT_HISTORY, r1 + r2, k, k + r1 + m + m, 306, piece_outcome::at_end,
       408, true},
      {"the file ending at its place, other bytes before it", INTENT_HISTORY, r1 + r2, k,
       k + r1 + m, 306, piece_outcome::in_place, 306, true},
      {"dropped, the file ending at its place", INTENT_HISTORY, r1, k, m + k + r1 + m, 408,
       piece_outcome::moved, 204, false},
      {"claimed, written in part, moved", INTENT_HISTORY, r1 + r2, k, k + r1 + z + m, 306,
       piece_outcome::moved, 102, true},
      {"claimed zeros moved over themselves", INTENT_HISTORY, r1 + r1, k, k + z + z + z, 204,
       piece_outcome::moved, 102, true},
      {"claimed, not begun, the file ending at its place", INTENT_HISTORY, r1, k, m + k, 204,
       piece_outcome::in_place, 204, true},
      {"twice, the kept bytes before the older", INTENT_HISTORY, r1, k, k + r1 + r1 + m, 408,
       piece_outcome::moved, 102, false},
      {"a line's start", INTENT_TEXT, "ab\r\n", "x\r\n", "x\r\nab\r\n", 40, piece_outcome::moved, 3,
       false},
      {"inside a line", INTENT_TEXT, "ab\r\n", "", "xab\r\n", 40, piece_outcome::at_end, 5, true},
  };
  for (const auto &c : cases) {
    intent_output o;
    o.role = c.role;
    o.at = c.at;
    o.data = b(c.data);
    o.before = b(c.before);
    int64_t size = int64_t(c.file.size());
    std::vector<uint8_t> bytes =
        b(c.file.substr(0, size_t(std::min(size, c.at + int64_t(c.data.size())))));
    piece_plan p = plan_piece(o, true, size, 0, bytes);
    EXPECT_EQ(p.outcome, c.outcome) << c.what;
    EXPECT_EQ(p.place, c.place) << c.what;
    EXPECT_EQ(p.write, c.write) << c.what;
  }
}

// What no hand-over writes: the bytes of each role, and a piece's place in a journal of one
// record.
TEST(Recover, RecordsThatNoHandOverWrites) {
  const std::string line = "23:40- 0:00  Ada, Here                                 "
                           "   2400     17   3\r\n";
  struct {
    const char *what;
    uint8_t kind, role;
    size_t data, old_head; // bytes, or for a text file the bytes of line repeated or cut
    int64_t at, old_size;
    bool first_record;
    bool flawed;
  } cases[] = {
      {"a history record", INTENT_APPEND, INTENT_HISTORY, 102, 0, 10, 10, true, false},
      {"three history records", INTENT_APPEND, INTENT_HISTORY, 306, 0, 10, 10, true, false},
      {"no history record", INTENT_APPEND, INTENT_HISTORY, 0, 0, 10, 10, true, true},
      {"a history byte", INTENT_APPEND, INTENT_HISTORY, 1, 0, 10, 10, true, true},
      {"eleven history bytes", INTENT_APPEND, INTENT_HISTORY, 11, 0, 10, 10, true, true},
      {"a record and a byte", INTENT_APPEND, INTENT_HISTORY, 103, 0, 10, 10, true, true},
      {"a piece elsewhere than the length before", INTENT_APPEND, INTENT_HISTORY, 102, 0, 10, 306,
       true, true},
      {"a piece moved by a later record", INTENT_APPEND, INTENT_HISTORY, 102, 0, 10, 306, false,
       false},
      {"a last-call record", INTENT_HEAD, INTENT_LASTCALL, 84, 84, 0, 234, true, false},
      {"a last-call record over a shorter file", INTENT_HEAD, INTENT_LASTCALL, 84, 20, 0, 20, true,
       false},
      {"a last-call record of 4,096 bytes", INTENT_HEAD, INTENT_LASTCALL, 4096, 84, 0, 5000, true,
       true},
      {"a short last-call record", INTENT_HEAD, INTENT_LASTCALL, 83, 83, 0, 83, true, true},
      {"more first bytes before than the record", INTENT_HEAD, INTENT_LASTCALL, 84, 85, 0, 234,
       true, true},
      {"a text line", INTENT_APPEND, INTENT_TEXT, 1, 0, 5, 5, true, false},
      {"two text lines", INTENT_APPEND, INTENT_TEXT, 2, 0, 5, 5, true, false},
      {"a line without its end", INTENT_APPEND, INTENT_TEXT, 0, 0, 5, 5, true, true},
  };
  for (const auto &c : cases) {
    intent_output o;
    o.kind = c.kind;
    o.role = c.role;
    o.path = "/qm/X";
    o.at = c.at;
    o.old_size = c.old_size;
    if (c.role == INTENT_TEXT) {
      std::string t;
      for (size_t i = 0; i < c.data; i++) t += line;
      if (c.data == 0) t = line.substr(0, line.size() - 2);
      o.data = b(t);
    } else {
      o.data.assign(c.data, 0x41);
    }
    o.old_head.assign(c.old_head, 0x42);
    EXPECT_EQ(!output_flaw(o, c.first_record).empty(), c.flawed) << c.what;
  }
  // Lines of other forms, and text that would reach whoever reads the file raw; times of any
  // 16-bit numbers are a line of this form.
  for (const char *good : {"-1:-5-123:456  ?\r\n", " 9:05-10:00  \r\n"}) {
    intent_output o;
    o.role = INTENT_TEXT;
    o.path = "/bbs/CALLERS.TXT";
    o.data = b(good);
    EXPECT_TRUE(output_flaw(o, true).empty()) << good;
  }
  for (const char *bad :
       {"23:40- 0:00  \x1b[2J\r\n", "23:40- 0:00  a\nb\r\n", "23:40- 0:00  a\rb\r\n",
        "23:40- 0:00  \x7f\r\n", "hello\r\n", "23:40- 0:00 a\r\n", ":- :  a\r\n"}) {
    intent_output o;
    o.role = INTENT_TEXT;
    o.path = "/bbs/CALLERS.TXT";
    o.data = b(bad);
    EXPECT_FALSE(output_flaw(o, true).empty()) << bad;
  }
}

// A record of the release before whose piece is not at its place: a start of the piece that
// the record knows nothing of, with others' bytes behind it, is the piece's own when its bytes
// show it, and that release completed it in place, which this one does not: in a history, others'
// records behind it are whole while the bytes from its place are not, or a whole record of it is
// there; in a text file, a whole line of it, or a line of this form behind it. A record of the
// mailer's that starts as the caller's does (the same day), a line with the same times, show
// nothing, and what they share with the piece's next record or line is not taken: others' records
// behind it stay whole, lines too.
TEST(Recover, PieceThatTheReleaseBeforeLeftCut) {
  const std::string ours = std::string(6, 'd') + std::string(96, 'o') + std::string(102, 'p');
  const std::string mailer = std::string(6, 'd') + std::string(96, 'm');
  const std::string same_day = ours.substr(0, 102) + std::string(6, 'd') + std::string(96, 'q');
  struct {
    const char *what;
    uint8_t role;
    std::string data, file; // the piece, and the file from its place on
    bool left_cut;
  } cases[] = {
      {"half a record, the mailer's behind", INTENT_HISTORY, ours, ours.substr(0, 51) + mailer,
       true},
      {"a whole record, the mailer's behind", INTENT_HISTORY, ours, ours.substr(0, 102) + mailer,
       true},
      {"the mailer's record of the same day", INTENT_HISTORY, ours, mailer, false},
      {"a whole record, the mailer's of the next one's day behind", INTENT_HISTORY, same_day,
       same_day.substr(0, 102) + mailer, true},
      {"two whole records, the mailer's of the next one's day behind", INTENT_HISTORY,
       same_day + same_day, same_day + mailer, true},
      {"a whole line, another's sharing the next one's start behind", INTENT_TEXT, "one\r\ntwo\r\n",
       "one\r\ntwxyz\r\n", true},
      {"a line but its line feed, another's behind", INTENT_TEXT, "one\r\ntwo\r\n",
       "one\r\ntwo\rxyz\r\n", true},
      {"part of a line, a line of this form behind", INTENT_TEXT,
       "23:40- 0:00  Ada, Here\r\n23:45- 0:05  Cyd, Here\r\n",
       "23:40- 0:00  Ad"
       "23:50- 0:10  Bob, There\r\n",
       true},
      {"a line of this form with the same times", INTENT_TEXT, "23:40- 0:00  Ada, Here\r\n",
       "23:40- 0:00  Bob, There\r\n", false},
      {"part of a line, another's behind", INTENT_TEXT, "one\r\ntwo\r\n", "onxyz\r\n", false},
  };
  for (const auto &c : cases) {
    intent_output o;
    o.kind = INTENT_APPEND;
    o.role = c.role;
    o.at = 102;
    o.data = b(c.data);
    std::vector<uint8_t> there = b(c.file.substr(0, c.data.size()));
    EXPECT_EQ(left_cut_by_layout_2(o, 102 + int64_t(c.file.size()), there), c.left_cut) << c.what;
    o.v2_written = 1; // noted as cut, whatever its bytes show
    EXPECT_TRUE(left_cut_by_layout_2(o, 102 + int64_t(c.file.size()), there)) << c.what;
  }
}

// A last-call file rewritten from its start with "NEWREC".
TEST(Recover, WhereARewrittenStartStands) {
  struct {
    const char *what;
    std::string old_head; // its first bytes before the hand-over
    std::string file;     // its first bytes now, as many as the new ones or fewer
    head_state state;
  } cases[] = {
      {"written whole", "oldrec", "NEWREC", head_state::whole},
      {"not written", "oldrec", "oldrec", head_state::to_write},
      {"written in part", "oldrec", "NEWrec", head_state::to_write},
      {"cut short after the new bytes", "oldrec", "NEW", head_state::to_write},
      {"made by the hand-over, not written", "", "", head_state::to_write},
      {"the mailer's own record since", "oldrec", "MAILER", head_state::rewritten_since},
      {"new bytes, then the mailer's", "oldrec", "NEWxyz", head_state::rewritten_since},
      {"longer now than before", "old", "oldrec", head_state::rewritten_since},
      {"old bytes put back, not cut back", "old", "oldREC", head_state::to_write},
      {"old bytes, then new ones (a power cut kept the second half of a cut write)", "oldrec",
       "oldREC", head_state::to_write},
      {"new and old bytes mixed", "oldrec", "NlWrEc", head_state::to_write},
      {"old bytes put back, not cut back, then the mailer's", "old", "oldRxy",
       head_state::rewritten_since},
  };
  for (const auto &c : cases) {
    intent_output o;
    o.kind = INTENT_HEAD;
    o.role = INTENT_LASTCALL;
    o.data = b("NEWREC");
    o.old_head = b(c.old_head);
    EXPECT_EQ(plan_head(o, b(c.file)), c.state) << c.what;
  }
}

// Whose an output of the journal is, for a run whose mailer directory is /qm/ and whose text
// file is CALLERS.TXT (found at /bbs/CALLERS.TXT), or none.
TEST(Recover, WhoseAnOutputIs) {
  struct {
    const char *what;
    uint8_t kind, role;
    const char *path;
    const char *textfile;    // of the run
    const char *counterpart; // what the run writes in its stead, as own_counterpart names it
    const char *found;       // the counterpart's full name, "" when it cannot be found
    bool directory_there;    // the output's directory
    output_owner owner;
  } cases[] = {
      {"the history", INTENT_APPEND, INTENT_HISTORY, "/qm/INBOUND.HIS", "", "/qm/INBOUND.HIS",
       "/qm/INBOUND.HIS", true, output_owner::mine},
      {"another task's history", INTENT_APPEND, INTENT_HISTORY, "/qm/inb7.his", "", "/qm/INB7.HIS",
       "/qm/inb7.his", true, output_owner::mine},
      {"a history elsewhere", INTENT_APPEND, INTENT_HISTORY, "/other/INBOUND.HIS", "",
       "/qm/INBOUND.HIS", "/qm/INBOUND.HIS", true, output_owner::foreign},
      {"no mailer file's name", INTENT_APPEND, INTENT_HISTORY, "/qm/PASSWD", "", "", "", true,
       output_owner::foreign},
      {"a history whose directory went", INTENT_APPEND, INTENT_HISTORY, "/gone/INBOUND.HIS", "",
       "/qm/INBOUND.HIS", "", false, output_owner::gone},
      {"a history not found, its directory there", INTENT_APPEND, INTENT_HISTORY,
       "/other/INBOUND.HIS", "", "/qm/INBOUND.HIS", "", true, output_owner::foreign},
      {"the last-call file", INTENT_HEAD, INTENT_LASTCALL, "/qm/LASTC2.QM", "", "/qm/LASTC2.QM",
       "/qm/LASTC2.QM", true, output_owner::mine},
      {"the text file", INTENT_APPEND, INTENT_TEXT, "/bbs/CALLERS.TXT", "CALLERS.TXT",
       "CALLERS.TXT", "/bbs/CALLERS.TXT", true, output_owner::mine},
      {"another text file", INTENT_APPEND, INTENT_TEXT, "/bbs/OTHER.TXT", "CALLERS.TXT",
       "CALLERS.TXT", "/bbs/CALLERS.TXT", true, output_owner::foreign},
      {"a text file, the run has none", INTENT_APPEND, INTENT_TEXT, "/bbs/CALLERS.TXT", "", "", "",
       true, output_owner::foreign},
      {"a text file whose directory went", INTENT_APPEND, INTENT_TEXT, "/gone/CALLERS.TXT",
       "CALLERS.TXT", "CALLERS.TXT", "", false, output_owner::gone},
      {"an older record's history", INTENT_APPEND, INTENT_UNKNOWN, "/qm/INB3.HIS", "",
       "/qm/INB3.HIS", "/qm/INB3.HIS", true, output_owner::mine},
      {"an older record's last-call file", INTENT_HEAD, INTENT_UNKNOWN, "/qm/LASTCALL.QM", "",
       "/qm/LASTCALL.QM", "/qm/LASTCALL.QM", true, output_owner::mine},
      {"an older record's text file", INTENT_APPEND, INTENT_UNKNOWN, "/bbs/CALLERS.TXT",
       "CALLERS.TXT", "CALLERS.TXT", "/bbs/CALLERS.TXT", true, output_owner::mine},
  };
  for (const auto &c : cases) {
    intent_output o;
    o.kind = c.kind;
    o.role = c.role;
    o.path = c.path;
    txn_scope scope{"/qm/", c.textfile};
    EXPECT_EQ(own_counterpart(o, scope), c.counterpart) << c.what;
    EXPECT_EQ(owner_of(o, c.counterpart, c.found, c.directory_there), c.owner) << c.what;
  }
}
