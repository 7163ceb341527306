// Every caller that the BBS writes is handed over once, oldest first, whatever the timing of
// the writes and the runs, the dates and the clock: end to end.
#include "dos/dos.h"
#include "handover.h"

#include <filesystem>
#include <memory>

#ifndef _WIN32
#include <signal.h>
#include <sys/xattr.h>
#endif

namespace {

struct Callers : Handover {
  // The callers in the history, oldest first.
  std::vector<std::string> history() const { return history_names(read_file(qm("INBOUND.HIS"))); }

  static std::string lines(const std::vector<std::string> &names, const std::string &file) {
    std::string out = banner;
    for (const auto &n : names) out += added_line(n, file);
    return out;
  }

  void write_callers(const std::vector<std::string> &names) {
    write_file(lastcall_bbs(), {});
    add_callers(lastcall_bbs(), names);
  }
};

} // namespace

// The stamp remembers whom it handed over: what decides is which records come after that
// one, never how the dates of two files compare.
TEST_F(Callers, EveryNewCallerOnceInOrder) {
  const time_t t = time(nullptr) - 7200;
  struct {
    const char *what;
    std::function<void(Callers &)> after_first_run;
    std::vector<std::string> expected; // after the first caller, John Doe
  } cases[] = {
      {"two callers in one two-second step, a run after each",
       [t](Callers &f) {
         add_callers(f.lastcall_bbs(), {"Ada"});
         set_mtime(f.lastcall_bbs(), t);
         EXPECT_EQ(f.run().out, f.lines({"Ada"}, "INBOUND.HIS"));
         add_callers(f.lastcall_bbs(), {"Bob"});
         set_mtime(f.lastcall_bbs(), t);
       },
       {"Ada", "Bob"}},
      {"three callers while no run came",
       [](Callers &f) {
         add_callers(f.lastcall_bbs(), {"Ada", "Bob", "Cyd"});
       },
       {"Ada", "Bob", "Cyd"}},
      {"the same callers written again, dated later",
       [](Callers &f) { set_mtime(f.lastcall_bbs(), time(nullptr) + 10); },
       {}},
      {"the oldest trimmed off, a new one behind",
       [](Callers &f) {
         bytes b = read_file(f.lastcall_bbs());
         write_file(f.lastcall_bbs(), bytes(b.begin() + 118, b.end()));
         add_callers(f.lastcall_bbs(), {"Ada"});
       },
       {"Ada"}},
      {"rewritten with callers never seen: every one, oldest first",
       [](Callers &f) {
         f.write_callers({"Xen", "Yul", "Zed"});
       },
       {"Xen", "Yul", "Zed"}},
      {"dated a day ahead",
       [](Callers &f) {
         add_callers(f.lastcall_bbs(), {"Ada"});
         set_mtime(f.lastcall_bbs(), time(nullptr) + 86400);
       },
       {"Ada"}},
      {"dated 1970",
       [](Callers &f) {
         add_callers(f.lastcall_bbs(), {"Ada"});
         set_mtime(f.lastcall_bbs(), 0);
       },
       {"Ada"}},
      {"the clock set back an hour",
       [](Callers &f) {
         add_callers(f.lastcall_bbs(), {"Ada"});
         set_mtime(f.lastcall_bbs(), get_mtime(f.stamp()) - 3600);
       },
       {"Ada"}},
  };
  for (const auto &c : cases) {
    SetUp();
    std::remove(stamp().c_str());
    std::remove(qm("INBOUND.HIS").c_str());
    ASSERT_EQ(run().out, added("INBOUND.HIS")) << c.what;
    c.after_first_run(*this);
    std::vector<std::string> expected = {"John Doe"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    run_result r = run();
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(history(), expected) << c.what << "\n" << r.out;
    EXPECT_EQ(run().out, nothing_new) << c.what;
    EXPECT_EQ(history(), expected) << c.what;
  }
}

// A burst larger than one intent record takes: the run goes on in order until none is left,
// each caller with its console line, the last-call file with the newest.
TEST_F(Callers, ManyCallersInOneRun) {
  ASSERT_EQ(run().code, 0);
  std::vector<std::string> names;
  for (int i = 0; i < 70; i++) names.push_back("Caller " + std::to_string(100 + i));
  add_callers(lastcall_bbs(), names);
  write_file(qm("LASTCALL.QM"), bytes(84, 0));
  run_result r = run({"/lastcall", "/textfile=CALLERS.TXT"});
  EXPECT_EQ(r.code, 0);
  std::string expected = banner;
  for (size_t i = 0; i < names.size(); i++)
    expected += added_line(names[i], "INBOUND.HIS", i + 1 == names.size() ? "LASTCALL.QM" : "");
  // Each intent record's last line names the last-call file too: it got that caller then.
  std::string got = r.out;
  for (size_t at; (at = got.find(" and LASTCALL.QM")) != std::string::npos;) got.erase(at, 16);
  for (size_t at; (at = expected.find(" and LASTCALL.QM")) != std::string::npos;)
    expected.erase(at, 16);
  EXPECT_EQ(got, expected);
  std::vector<std::string> all = {"John Doe"};
  all.insert(all.end(), names.begin(), names.end());
  EXPECT_EQ(history(), all);
  bytes last = read_file(qm("LASTCALL.QM"));
  EXPECT_EQ(std::string(last.begin() + 1, last.begin() + 1 + last[0]), "( 2400) Caller 169");
  std::string text = to_string(read_file(dir / "CALLERS.TXT"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 70);
  EXPECT_EQ(run().out, nothing_new);
}

// A text file that another node holds for a moment is waited for; one held for longer ends
// the run with exit code 1, and its caller goes over with the next run, after the next one.
TEST_F(Callers, HeldTextFile) {
  const std::string denied = banner + "Unable to open 'CALLERS.TXT' : Access denied\r\r\n";
  write_text(dir / "CALLERS.TXT", "");
  {
    auto holder = std::make_unique<dos_holder>(dir / "CALLERS.TXT", DOS_READ_WRITE | DOS_DENY_ALL);
    ASSERT_TRUE(holder->held());
    child c(QUORBINE_EXE, {"/textfile=CALLERS.TXT"}, dir.path(), env);
    c.close_input();
    dos_wait(300000);
    holder.reset();
    run_result r = c.wait();
    EXPECT_EQ(r.out, added("INBOUND.HIS")) << "released within the wait";
  }
  add_callers(lastcall_bbs(), {"Ada"});
  {
    dos_holder holder(dir / "CALLERS.TXT", DOS_READ_WRITE | DOS_DENY_ALL);
    ASSERT_TRUE(holder.held());
    run_result r = run({"/textfile=CALLERS.TXT"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, denied);
  }
  add_callers(lastcall_bbs(), {"Bob"});
  EXPECT_EQ(run({"/textfile=CALLERS.TXT"}).out, lines({"Ada", "Bob"}, "INBOUND.HIS"));
  EXPECT_EQ(history(), std::vector<std::string>({"John Doe", "Ada", "Bob"}));
  std::string text = to_string(read_file(dir / "CALLERS.TXT"));
  EXPECT_NE(text.find("John Doe"), std::string::npos);
  ASSERT_NE(text.find("Bob"), std::string::npos) << text;
  EXPECT_LT(text.find("Ada"), text.find("Bob"));
}

// A caller written while the run reads LASTCALL.BBS goes over once: with this run or the next.
TEST_F(Callers, CallerWrittenDuringTheRead) {
  ASSERT_EQ(run().code, 0);
  add_callers(lastcall_bbs(), {"Ada"});
  paused first(QUORBINE_FAULTS_EXE, {}, dir.path(), env, "lastcall-read");
  first.c->close_input();
  ASSERT_TRUE(first.reached());
  add_callers(lastcall_bbs(), {"Bob"});
  first.release();
  EXPECT_EQ(first.c->wait().code, 0);
  run(); // hands Bob over unless the first run did
  EXPECT_EQ(history(), std::vector<std::string>({"John Doe", "Ada", "Bob"}));
  EXPECT_EQ(run().out, nothing_new);
}

// Killed at any host call of a hand-over of three callers, with the mailer's own record
// coming in behind: the next run leaves each caller once, in order, nothing cut.
TEST_F(Callers, KilledAtEveryHostCallWithSeveralCallers) {
  const bytes mailer(102, 0x77);
  int kills = sweep_kills(
      [&](int, const std::string &fault) {
        start_over();
        std::remove(qm("INBOUND.HIS").c_str());
        std::remove((dir / "CALLERS.TXT").c_str());
        EXPECT_EQ(run().code, 0);
        add_callers(lastcall_bbs(), {"Ada", "Bob", "Cyd"});
        run_result r =
            run({"/textfile=CALLERS.TXT"}, {{"QUORBINE_FAULT", fault}}, 0, QUORBINE_FAULTS_EXE);
        if (!fault_fired(r)) return false;
        write_file(qm("INBOUND.HIS"), concat(read_file(qm("INBOUND.HIS")), mailer));
        EXPECT_EQ(run({"/textfile=CALLERS.TXT"}).code, 0) << fault;
        std::vector<std::string> names;
        for (const auto &name : history())
          if (name[0] != '\x77') // the mailer's own record
            names.push_back(name);
        EXPECT_EQ(names, std::vector<std::string>({"John Doe", "Ada", "Bob", "Cyd"})) << fault;
        EXPECT_EQ(read_file(qm("INBOUND.HIS")).size(), 5 * 102u) << fault;
        std::string text = to_string(read_file(dir / "CALLERS.TXT"));
        for (const char *name : {"Ada", "Bob", "Cyd"})
          EXPECT_EQ(text.find(name), text.rfind(name)) << fault << " " << name;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << fault;
        EXPECT_EQ(run({"/textfile=CALLERS.TXT"}).out, nothing_new) << fault;
        return true;
      },
      "");
  EXPECT_GT(kills, 20);
}

#ifndef _WIN32
// Summer time ends between two callers: the second one's local time of day is earlier than
// the first one's, and still it is new.
TEST_F(Callers, SummerTimeEndsBetweenTwoCallers) {
  if (!file_exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time zone data";
  const time_t cest_0250 = 1792889400; // 2026-10-25 00:50 UTC, 02:50 summer time
  set_mtime(lastcall_bbs(), cest_0250);
  ASSERT_EQ(run({}, {{"TZ", "Europe/Berlin"}}).out, added("INBOUND.HIS"));
  add_callers(lastcall_bbs(), {"Ada"});
  set_mtime(lastcall_bbs(), cest_0250 + 2400); // 40 minutes later, 02:30 winter time
  EXPECT_EQ(run({}, {{"TZ", "Europe/Berlin"}}).out, lines({"Ada"}, "INBOUND.HIS"));
  add_callers(lastcall_bbs(), {"Bob"});
  set_mtime(lastcall_bbs(), cest_0250 + 120); // 2 minutes after the first
  EXPECT_EQ(run({}, {{"TZ", "Europe/Berlin"}}).out, lines({"Bob"}, "INBOUND.HIS"));
}

// A LASTCALL.BBS that another program marked hidden or system is read all the same.
TEST_F(Callers, HiddenOrSystemLastCallBbs) {
  for (const char *attr : {"0x22", "0x24"}) {
    SetUp();
    std::remove(stamp().c_str());
    std::remove(qm("INBOUND.HIS").c_str());
    if (setxattr(lastcall_bbs().c_str(), "user.DOSATTRIB", attr, 4, 0) != 0)
      GTEST_SKIP() << "no user extended attributes here";
    EXPECT_EQ(run().out, added("INBOUND.HIS")) << attr;
  }
}
#endif

// A text file's name longer than the 80 characters that the line's field holds is refused
// before anything is read: cut, it would name another file.
TEST_F(Callers, TextFileNameTooLong) {
  std::string name(81, 'T');
  run_result r = run({"/textfile=" + name});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, banner + "The name of the text file is longer than 80 characters\r\r\n");
  EXPECT_FALSE(file_exists(qm("INBOUND.HIS")));
  EXPECT_FALSE(file_exists(stamp()));
  EXPECT_EQ(run({"/textfile=" + name.substr(1)}).out, added("INBOUND.HIS"));
  EXPECT_TRUE(file_exists(dir / name.substr(1)));
}

// A run that fails after making an output removes it again: no empty history is left.
TEST_F(Callers, FailedRunRemovesWhatItMade) {
  run_result r = run({"/lastcall"}, {{"TASK", "1"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("LASTC1.QM' : No such file or directory"), std::string::npos) << r.out;
  EXPECT_FALSE(file_exists(qm("INB1.HIS")));
  EXPECT_FALSE(file_exists(dir / "CALLERS.TXT"));
  write_file(qm("INB1.HIS"), bytes(102, 0x11));
  EXPECT_EQ(run({"/lastcall"}, {{"TASK", "1"}}).code, 1);
  EXPECT_EQ(read_file(qm("INB1.HIS")), bytes(102, 0x11)) << "one it did not make stays";
}

// A CONFIG.RA cut before the end of its directory, or naming none, is a damaged setup.
TEST_F(Callers, DamagedConfiguration) {
  bytes config = read_file(tree.ra_dir + "/CONFIG.RA");
  config.resize(1060);
  write_file(tree.ra_dir + "/CONFIG.RA", config);
  run_result r = run();
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, banner + "CONFIG.RA : System file is too short\r\r\n");
  EXPECT_FALSE(file_exists(qm("INBOUND.HIS")));
}

// A caller's name holding escape sequences reaches neither the text file nor the console raw.
TEST_F(Callers, ControlCharactersInARecord) {
  ASSERT_EQ(run().code, 0);
  add_callers(lastcall_bbs(), {"Eve\x1b]0;owned\x07\x1b[2J"});
  run_result r = run({"/textfile=CALLERS.TXT"});
  EXPECT_EQ(r.out, banner + added_line("Eve\\x1B]0;owned\\x07\\x1B[2J", "INBOUND.HIS"));
  std::string text = to_string(read_file(dir / "CALLERS.TXT"));
  EXPECT_EQ(text.substr(0, 35), "23:40- 0:00  Eve?]0;owned??[2J, Spr");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// Console lines of names made of control bytes, four times as long as the names: a burst of
// them still fits the hand-overs and goes over whole.
TEST_F(Callers, BurstOfNamesOfControlBytes) {
  ASSERT_EQ(run().code, 0);
  std::vector<std::string> names;
  for (int i = 0; i < 40; i++) names.push_back(std::string(35, char(1 + i % 31)));
  add_callers(lastcall_bbs(), names);
  write_file(qm("LASTCALL.QM"), bytes(84, 0));
  run_result r = run({"/lastcall"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 40 + 2) << r.out;
  EXPECT_EQ(history().size(), 41u);
  EXPECT_EQ(history().back(), names.back().substr(0, 22)); // as the field takes it
  EXPECT_EQ(run().out, nothing_new);
}

#ifndef _WIN32
// A stamp that cannot learn how a LASTCALL.BBS written again with nobody new looks ends the
// run as a failed write does; the next run learns it.
TEST_F(Callers, StampThatCannotLearnAnUnchangedFile) {
  ASSERT_EQ(run().code, 0);
  set_mtime(lastcall_bbs(), time(nullptr) - 30);
  run_result r = run({}, {{"QUORBINE_FAULT", "write:1:5"}}, 0, QUORBINE_FAULTS_EXE);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out, banner + "Unable to create '" + tree.ra_dir +
                       "\\QUORBINE.TIM' : Input/output error\r\r\n");
  EXPECT_EQ(run().out, nothing_new);
  EXPECT_EQ(history(), std::vector<std::string>({"John Doe"}));
}
#endif
