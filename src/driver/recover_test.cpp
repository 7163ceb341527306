// Tests of the roll-forward's decisions, as tables: where a piece stands, where a rewritten
// start stands, whose an output is.
#include "driver/recover.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<uint8_t> b(const std::string &s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

// An appended piece "ABCD" meant for offset 2 of a file, against the file as the roll-forward
// finds it.
TEST(Recover, WhereAPieceStands) {
  struct {
    const char *what;
    std::string file;     // the output's bytes now
    int64_t written;      // of the piece, known to be down from a cut write
    std::string after;    // others' bytes behind a piece being completed in place
    int64_t extra_behind; // bytes beyond the file's own, as if it were longer
    piece_state state;
    size_t there;
  } cases[] = {
      {"whole at the end", "xxABCD", 0, "", 0, piece_state::whole, 4},
      {"whole, others appended behind", "xxABCDyy", 0, "", 0, piece_state::whole, 4},
      {"not begun", "xx", 0, "", 0, piece_state::cut_at_end, 0},
      {"cut at the end", "xxAB", 0, "", 0, piece_state::cut_at_end, 2},
      {"cut, the rest of the file another's", "xxABzz", 2, "", 0, piece_state::cut_in_front, 2},
      {"cut, more down than known", "xxABCzz", 2, "", 0, piece_state::cut_in_front, 3},
      {"cut, more behind than a journal keeps", "xxABzz", 2, "", 5000, piece_state::too_much_behind,
       2},
      {"cut, but not known to be", "xxABzz", 0, "", 0, piece_state::missing, 2},
      {"less down than known: not the piece", "xxABzz", 3, "", 0, piece_state::missing, 2},
      {"another's bytes in its place", "xxzzzz", 0, "", 0, piece_state::missing, 0},
      {"the file cut below its place", "x", 0, "", 0, piece_state::missing, 0},
      {"completing in place under way", "xxAzz", 1, "zz", 0, piece_state::completing, 0},
      {"completing in place begun", "xxABC", 1, "zz", 0, piece_state::completing, 0},
      {"completing cut short past the bytes behind", "xxABCD", 1, "zz", 0, piece_state::completing,
       0},
      {"completing cut short, others appended since", "xxABCw", 1, "zz", 0,
       piece_state::completing_cut, 3},
      {"completing cut short past the bytes behind, others appended since", "xxABCDzw", 1, "zz", 0,
       piece_state::completing_cut, 5},
      {"completing cut short, too much appended since", "xxABCw", 1, "zz", 5000,
       piece_state::too_much_behind, 3},
      {"completed in place", "xxABCDzz", 1, "zz", 0, piece_state::whole, 4},
      {"completing not begun, others appended since", "xxAzzww", 1, "zz", 0,
       piece_state::cut_in_front, 1},
      {"completing, the file packed below its place since", "x", 1, "zz", 0, piece_state::missing,
       0},
      {"completing, the bytes known rewritten since", "xxzzzz", 1, "zz", 0, piece_state::missing,
       0},
      {"completing, the bytes behind dropped since", "xxA", 1, "zz", 0, piece_state::cut_at_end, 1},
      {"completing, the bytes behind cut shorter since", "xxAy", 1, "zz", 0,
       piece_state::cut_in_front, 1},
      {"completing not begun, the bytes behind replaced since", "xxAyy", 1, "zz", 0,
       piece_state::cut_in_front, 1},
  };
  for (const auto &c : cases) {
    intent_output o;
    o.at = 2;
    o.written = c.written;
    o.data = b("ABCD");
    o.after = b(c.after);
    int64_t size = int64_t(c.file.size()) + c.extra_behind;
    std::vector<uint8_t> there;
    if (c.file.size() > 2) there = b(c.file.substr(2, 4 + c.after.size()));
    piece_plan p = plan_piece(o, size, there);
    EXPECT_EQ(p.state, c.state) << c.what;
    if (c.state != piece_state::completing) {
      EXPECT_EQ(p.there, c.there) << c.what;
    }
  }
}

// A start of a piece that the journal knows nothing of, with others' bytes behind it, is
// the piece's own when its bytes show it: in a history, others' records behind it are whole
// while the bytes from its place are not, or a whole record of it is there; in a text file, a
// whole line of it, or a line of this form behind it. A record of the mailer's that starts as
// the caller's does (the same day), a line with the same times, show nothing, and what they
// share with the piece's next record or line is not taken: others' records behind it stay
// whole, lines too.
TEST(Recover, FragmentFoundByItsBytes) {
  const std::string ours = std::string(6, 'd') + std::string(96, 'o') + std::string(102, 'p');
  const std::string mailer = std::string(6, 'd') + std::string(96, 'm');
  const std::string same_day = ours.substr(0, 102) + std::string(6, 'd') + std::string(96, 'q');
  struct {
    const char *what;
    uint8_t role;
    std::string data, file; // the piece, and the file from its place on
    int64_t extra_behind;
    piece_state state;
    size_t there;
  } cases[] = {
      {"half a record, the mailer's behind", INTENT_HISTORY, ours, ours.substr(0, 51) + mailer, 0,
       piece_state::fragment, 51},
      {"a whole record, the mailer's behind", INTENT_HISTORY, ours, ours.substr(0, 102) + mailer, 0,
       piece_state::fragment, 102},
      {"the mailer's record of the same day", INTENT_HISTORY, ours, mailer, 0, piece_state::missing,
       6},
      {"half a record, more behind than a journal keeps", INTENT_HISTORY, ours,
       ours.substr(0, 51) + mailer, 5000, piece_state::missing, 51},
      {"a whole record, the mailer's of the next one's day behind", INTENT_HISTORY, same_day,
       same_day.substr(0, 102) + mailer, 0, piece_state::fragment, 102},
      {"two whole records, the mailer's of the next one's day behind", INTENT_HISTORY,
       same_day + same_day, same_day + mailer, 0, piece_state::fragment, 204},
      {"a whole line, another's sharing the next one's start behind", INTENT_TEXT, "one\r\ntwo\r\n",
       "one\r\ntwxyz\r\n", 0, piece_state::fragment, 5},
      {"a line but its line feed, another's behind", INTENT_TEXT, "one\r\ntwo\r\n",
       "one\r\ntwo\rxyz\r\n", 0, piece_state::fragment, 9},
      {"part of a line, a line of this form behind", INTENT_TEXT,
       "23:40- 0:00  Ada, Here\r\n23:45- 0:05  Cyd, Here\r\n",
       "23:40- 0:00  Ad"
       "23:50- 0:10  Bob, There\r\n",
       0, piece_state::fragment, 15},
      {"a line of this form with the same times", INTENT_TEXT, "23:40- 0:00  Ada, Here\r\n",
       "23:40- 0:00  Bob, There\r\n", 0, piece_state::missing, 13},
      {"part of a line, another's behind", INTENT_TEXT, "one\r\ntwo\r\n", "onxyz\r\n", 0,
       piece_state::missing, 2},
  };
  for (const auto &c : cases) {
    intent_output o;
    o.kind = INTENT_APPEND;
    o.role = c.role;
    o.at = 102;
    o.data = b(c.data);
    std::vector<uint8_t> there = b(c.file.substr(0, c.data.size()));
    piece_plan p = plan_piece(o, 102 + int64_t(c.file.size()) + c.extra_behind, there);
    EXPECT_EQ(p.state, c.state) << c.what;
    EXPECT_EQ(p.there, c.there) << c.what;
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
