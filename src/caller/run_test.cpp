// Tests of the run's setup that the program and the check share.
#include "caller/run.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

// The switches of a command line; the console's text when they are rejected.
bool options(std::vector<std::string> words, run_options *o, std::string *said) {
  words.insert(words.begin(), "quorbine");
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  console_capture con;
  said->clear();
  bool ok = run_options_read(int(words.size()), argv.data(), 1, o, said);
  EXPECT_EQ(con.text(), ""); // the driver prints it
  return ok;
}

// The look as the driver takes it: broken with the failure that it prints, else none.
run_look look(const run_paths &p, stamp_state *s = nullptr) {
  failure why;
  run_look l = run_worth_a_look(p, &why, s);
  EXPECT_EQ(l == run_look::broken, bool(why));
  if (why) report(why);
  return l;
}

} // namespace

TEST(RunSetup, Switches) {
  struct {
    std::vector<std::string> words;
    bool accepted, lastcall, textfile, given;
    std::string name;
  } cases[] = {
      {{}, true, false, false, false, ""},
      {{"/lastcall"}, true, true, false, false, ""},
      {{"-l", "/NOLAST"}, true, false, false, false, ""},
      {{"/t:Calls.Txt"}, true, false, true, true, "Calls.Txt"},
      {{"/textfile="}, true, false, false, true, ""}, // given, but no line written
      {{"/textfile=" + std::string(80, 'x')}, true, false, true, true, std::string(80, 'x')},
      {{"/textfile=" + std::string(81, 'x')}, false, false, false, false, ""},
      {{"/bogus"}, false, false, false, false, ""},
      {{"word"}, false, false, false, false, ""},
  };
  for (const auto &c : cases) {
    run_options o;
    std::string said;
    std::string what = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(options(c.words, &o, &said), c.accepted) << what;
    if (!c.accepted) {
      EXPECT_FALSE(said.empty()) << what;
      continue;
    }
    EXPECT_EQ(said, "") << what;
    EXPECT_EQ(o.lastcall, c.lastcall) << what;
    EXPECT_EQ(o.textfile, c.textfile) << what;
    EXPECT_EQ(o.textfile_given, c.given) << what;
    EXPECT_EQ(o.textfile_name, c.name) << what;
  }
  run_options o;
  std::string said;
  options({"/textfile=" + std::string(81, 'x')}, &o, &said);
  EXPECT_EQ(said, "The name of the text file is longer than 80 characters\r\n");
  options({"/bogus"}, &o, &said);
  EXPECT_NE(said.find("usage:\r\n  QUORBINE <switches>\r\n"), std::string::npos) << said;
  EXPECT_NE(said.find("/textfile=<file>"), std::string::npos) << said;
}

TEST(RunSetup, TaskAndItsNames) {
  struct {
    const char *task; // null: unset
    int16_t number;
    const char *history, *lastcall;
  } cases[] = {
      {nullptr, 0, "INBOUND.HIS", "LASTCALL.QM"}, {"", 0, "INBOUND.HIS", "LASTCALL.QM"},
      {"2", 2, "INB2.HIS", "LASTC2.QM"},          {"300", 300, "INB300.HIS", "LASTC300.QM"},
      {"-1", -1, "INB-1.HIS", "LASTC-1.QM"},      {"abc", 0, "INBOUND.HIS", "LASTCALL.QM"},
  };
  for (const auto &c : cases) {
    if (c.task)
      set_env("TASK", c.task);
    else
      unset_env("TASK");
    int16_t t = run_task();
    EXPECT_EQ(t, c.number) << (c.task ? c.task : "unset");
    EXPECT_EQ(run_history_name(t), c.history);
    EXPECT_EQ(run_lastcall_name(t), c.lastcall);
  }
  unset_env("TASK");
}

TEST(RunSetup, FilesOfTheConfiguration) {
  ra_config ra = {};
  ra.bytes[1056] = 5;
  std::memcpy(ra.bytes + 1057, "C:\\RA", 5);
  qm_ctl qm = {};
  std::memcpy(qm.bytes + 9406, "/srv/qm", 8);
  run_paths p;
  run_paths_of_bbs(ra, &p);
  run_paths_of_mailer(qm, &p);
  EXPECT_EQ(p.bbs_dir, "C:\\RA\\");
  EXPECT_EQ(p.lastcall_bbs, "C:\\RA\\LASTCALL.BBS");
  EXPECT_EQ(p.stamp, "C:\\RA\\QUORBINE.TIM");
  EXPECT_EQ(p.journal, "C:\\RA\\QUORBINE.JNL");
  EXPECT_EQ(p.qm_dir, "/srv/qm\\");
}

// Something to do: a LASTCALL.BBS that no stamp has seen, or a hand-over in the journal.
TEST(RunSetup, LookWithoutTheLock) {
  scratch_dir dir;
  run_paths p;
  p.bbs_dir = dir.path() + "/";
  p.lastcall_bbs = dir / "LASTCALL.BBS";
  p.stamp = dir / "QUORBINE.TIM";
  p.journal = dir / "QUORBINE.JNL";
  console_capture con;
  EXPECT_EQ(look(p), run_look::nothing); // nobody yet
  write_file(p.lastcall_bbs, lastcall_file({caller_spec{}}));
  stamp_state s;
  EXPECT_EQ(look(p, &s), run_look::maybe);
  EXPECT_FALSE(s.present);
  write_text(p.stamp, "");
  set_mtime(p.stamp, time(nullptr) + 3600); // an older release's stamp, later
  EXPECT_EQ(look(p, &s), run_look::nothing);
  EXPECT_TRUE(s.present);
  write_text(p.journal, "x");
  EXPECT_EQ(look(p), run_look::maybe);
  p.lastcall_bbs = dir / "gone/LASTCALL.BBS";
  EXPECT_EQ(look(p), run_look::broken);
  EXPECT_EQ(con.text(), "Unable to open '" + p.lastcall_bbs + "' : No such file or directory\r\n");
}

// A hand-over in the journal is finished, or dropped when the stamp counts it, or kept when
// it was made for another BBS.
TEST(RunSetup, WhatBecomesOfTheJournal) {
  intent in;
  in.sequence = 5;
  in.bbs = "/bbs/ra";
  stamp_record counted;
  counted.sequence = 5;
  in.stamp = stamp_encode(counted);
  in.stamp_date = 0x5A21;
  stamp_state none, older, four, five;
  older.present = true;
  four.present = four.known = five.present = five.known = true;
  four.rec.sequence = 4;
  five.rec.sequence = 5;
  intent v1 = in;
  v1.version = 1;
  v1.bbs.clear();
  struct {
    const char *what;
    const intent &journal;
    std::string full;
    const stamp_state &now;
    journal_fate fate;
  } cases[] = {
      {"no stamp", in, "/bbs/ra/QUORBINE.JNL", none, JOURNAL_FINISH},
      {"an older release's stamp", in, "/bbs/ra/QUORBINE.JNL", older, JOURNAL_FINISH},
      {"a stamp before it", in, "/bbs/ra/QUORBINE.JNL", four, JOURNAL_FINISH},
      {"a stamp that counts it", in, "/bbs/ra/QUORBINE.JNL", five, JOURNAL_COUNTED},
      {"made for another BBS", in, "/bbs/other/QUORBINE.JNL", four, JOURNAL_OTHER_BBS},
      {"layout 1, which names no BBS", v1, "/bbs/other/QUORBINE.JNL", five, JOURNAL_FINISH},
  };
  for (const auto &c : cases)
    EXPECT_EQ(run_journal_fate(c.journal, c.full, c.now), c.fate) << c.what;
  stamp_state after = run_stamp_after(in);
  EXPECT_TRUE(after.present && after.known);
  EXPECT_EQ(after.rec.sequence, 5u);
  EXPECT_EQ(after.date, 0x5A21);
}
