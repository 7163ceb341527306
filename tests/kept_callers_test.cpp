// A BBS that keeps only its last callers, rewrites its file or leaves damage in it: every
// caller still in LASTCALL.BBS reaches the mailer once, end to end.
#include "handover.h"

#include <set>

#include <fcntl.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

struct Kept : Handover {
  // The callers in the history, oldest first.
  std::vector<std::string> history() const { return history_names(read_file(qm("INBOUND.HIS"))); }

  static std::string name_of(int i) { return "Caller " + std::to_string(i); }

  // LASTCALL.BBS as a BBS that keeps the last n of the callers first..last writes it.
  void keep(int first, int last, int n) {
    bytes b;
    for (int i = std::max(first, last - n + 1); i <= last; i++) {
      caller_spec c;
      c.name = name_of(i);
      c.times = uint32_t(i);
      c.logon = "23:40";
      c.logoff = "00:00";
      b = concat(b, lastcall_record(c));
    }
    write_file(lastcall_bbs(), b);
  }

  static std::string lines(const std::vector<std::string> &names) {
    std::string out = banner;
    for (const auto &n : names) out += added_line(n, "INBOUND.HIS");
    return out;
  }

  std::string skipped(const std::string &what) const {
    return "Skipped in '" + tree.ra_dir + "\\LASTCALL.BBS' : " + what + "\r\r\n";
  }
};

} // namespace

// The BBS keeps its last N callers, and runs come after every call, after every third, after
// bursts of N and of N+5 callers, or keep failing for a while (the history read-only, as when
// the mailer is offline): every caller that was in the file when a run succeeded reaches the
// history once, oldest first, with its console line, and a later run finds nothing new.
TEST_F(Kept, EveryCallerOnceWhateverTheRuns) {
  struct schedule {
    const char *what;
    std::function<bool(int call, int n)> run_after; // a run after this call
    bool offline_in_the_middle;
  } schedules[] = {
      {"a run after every call", [](int, int) { return true; }, false},
      {"a run after every third call", [](int call, int) { return call % 3 == 0; }, false},
      {"runs after bursts of N", [](int call, int n) { return call % n == 0; }, false},
      {"runs after bursts of N+5", [](int call, int n) { return call % (n + 5) == 0; }, false},
      {"a run after every call, the mailer offline for 2N calls", [](int, int) { return true; },
       true},
  };
  for (int n : {1, 2, 5, 10, 32, 40})
    for (const auto &sc : schedules) {
      std::string what = sc.what + std::string(", N = ") + std::to_string(n);
      start_over();
      std::remove(qm("INBOUND.HIS").c_str());
      keep(1, 1, n);
      ASSERT_EQ(run().out, lines({name_of(1)})) << what;
      int handed = 1, calls = 3 * n + 7;
      std::vector<std::string> expected = {name_of(1)};
      for (int call = 2; call <= calls; call++) {
        keep(1, call, n);
        if (!sc.run_after(call, n) && call < calls) continue;
        bool offline = sc.offline_in_the_middle && call > n && call <= 3 * n;
        chmod(qm("INBOUND.HIS").c_str(), offline ? 0444 : 0644);
        run_result r = run();
        if (offline) {
          ASSERT_EQ(r.code, 1) << what << " call " << call << "\n" << r.out;
          continue;
        }
        std::vector<std::string> now;
        for (int i = std::max(handed + 1, call - n + 1); i <= call; i++) now.push_back(name_of(i));
        EXPECT_EQ(r.code, 0) << what << " call " << call;
        EXPECT_EQ(r.out, lines(now)) << what << " call " << call;
        expected.insert(expected.end(), now.begin(), now.end());
        handed = call;
      }
      EXPECT_EQ(history(), expected) << what;
      EXPECT_EQ(run().out, nothing_new) << what;
      std::set<std::string> once(expected.begin(), expected.end());
      EXPECT_EQ(once.size(), expected.size()) << what;
    }
}

// LASTCALL.BBS written again with the same length and the same date (a clock set back onto
// the same two-second step, a writer that dates the file itself, a copy that keeps the date):
// the look without the lock sees it by the record that the stamp remembers, and a file
// written again with the same callers still hands nobody over.
TEST_F(Kept, SameLengthAndDateWrittenAgain) {
  struct {
    const char *what;
    int n, last; // the BBS keeps n callers; after the first run it has seen callers up to last
    std::vector<std::string> expected;
  } cases[] = {
      {"one caller kept, a new one", 1, 2, {"Caller 2"}},
      {"two kept, one new", 2, 3, {"Caller 3"}},
      {"five kept, two new", 5, 7, {"Caller 6", "Caller 7"}},
      {"five kept, the same callers", 5, 5, {}},
  };
  for (const auto &c : cases) {
    start_over();
    std::remove(qm("INBOUND.HIS").c_str());
    keep(1, 5, 5);
    keep(1, c.n, c.n);
    const time_t when = time(nullptr) - 60;
    set_mtime(lastcall_bbs(), when);
    ASSERT_EQ(run().code, 0) << c.what;
    std::vector<std::string> before = history();
    keep(1, c.last, c.n);
    set_mtime(lastcall_bbs(), when);
    run_result r = run();
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.out, c.expected.empty() ? nothing_new : lines(c.expected)) << c.what;
    before.insert(before.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(history(), before) << c.what;
    EXPECT_EQ(run().out, nothing_new) << c.what;
  }
}

// Stray bytes at the end of LASTCALL.BBS (a write of the BBS cut off), then callers appended
// behind them: no record of shifted bytes goes over, the callers do, and the damage is said
// once; quorbine-inspect names the records that cannot be callers.
TEST_F(Kept, StrayBytesThenCallers) {
  const bytes record = lastcall_record(caller_spec{});
  struct {
    const char *what;
    bytes stray;
  } cases[] = {
      {"the start of a record", bytes(record.begin(), record.begin() + 50)},
      {"bytes of no record", bytes(50, 'x')},
      {"zeros", bytes(50, 0)},
  };
  for (const auto &c : cases) {
    start_over();
    std::remove(qm("INBOUND.HIS").c_str());
    ASSERT_EQ(run().out, added("INBOUND.HIS")) << c.what;
    write_file(lastcall_bbs(), concat(read_file(lastcall_bbs()), c.stray));
    EXPECT_EQ(run().out, nothing_new) << c.what << ": it may be a record being written";
    add_callers(lastcall_bbs(), {"Ada", "Bob"});
    run_result r = run();
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.out, banner + skipped("50 bytes at 236 that are no whole record") +
                         added_line("Ada", "INBOUND.HIS") + added_line("Bob", "INBOUND.HIS"))
        << c.what;
    add_callers(lastcall_bbs(), {"Cyd"});
    EXPECT_EQ(run().out, lines({"Cyd"})) << c.what << ": said once";
    EXPECT_EQ(run().out, nothing_new) << c.what;
    EXPECT_EQ(history(), std::vector<std::string>({"John Doe", "Ada", "Bob", "Cyd"})) << c.what;
  }
  // Records of zeros and records of shifted bytes, as quorbine-inspect shows them.
  bytes b = concat(lastcall_file({caller_spec{}}), bytes(118, 0));
  b = concat(b, bytes(record.begin() + 50, record.end()));
  b = concat(b, bytes(50, 0));
  write_file(lastcall_bbs(), b);
  run_result r = run_program(QUORBINE_INSPECT_EXE, {"RA/LASTCALL.BBS"}, dir.path(), env);
  EXPECT_NE(r.out.find("#2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no caller: all zero"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no caller: fields that the BBS never writes"), std::string::npos) << r.out;
}

// Records of zeros (a file extended without being written) are no callers: nobody goes over,
// and the callers behind them do.
TEST_F(Kept, RecordsOfZeros) {
  ASSERT_EQ(run().out, added("INBOUND.HIS"));
  write_file(lastcall_bbs(), concat(read_file(lastcall_bbs()), bytes(3 * 118, 0)));
  EXPECT_EQ(run().out, banner + skipped("3 records from byte 236 on that hold only zeros") +
                           "No new user information in LASTCALL.BBS\r\r\n");
  EXPECT_EQ(run().out, nothing_new) << "said once";
  // quorbine-inspect --check warns of it, however often it is asked.
  run_result check = run_program(QUORBINE_INSPECT_EXE, {"--check"}, dir.path(), env);
  EXPECT_NE(check.out.find("the next run skips it: Skipped in '" + tree.ra_dir +
                           "\\LASTCALL.BBS' : 3 records from byte 236 on that hold only zeros"),
            std::string::npos)
      << check.out;
  add_callers(lastcall_bbs(), {"Ada"});
  EXPECT_EQ(run().out, lines({"Ada"}));
  EXPECT_EQ(history(), std::vector<std::string>({"John Doe", "Ada"}));
}

#ifndef _WIN32
// A LASTCALL.BBS made 8 GiB long without being written (truncate -s 8G, no disk space used):
// a run reads at most the last records that a BBS could hold, whatever the length, and says
// so. The bound is a count of reads: the test build fails the 200th read, which a run that
// read the whole file would reach long before its end.
TEST_F(Kept, SparseFileOfGigabytes) {
  ASSERT_EQ(run().out, added("INBOUND.HIS"));
  const off_t huge = off_t(8) << 30;
  ASSERT_EQ(truncate(lastcall_bbs().c_str(), huge), 0);
  const std::map<std::string, std::string> bounded = {{"QUORBINE_FAULT", "read:200:5"}};
  const int64_t read_back = 16384, records = huge / 118 - 2;
  run_result r = run({}, bounded, 0, QUORBINE_FAULTS_EXE);
  EXPECT_FALSE(fault_fired(r)) << r.err;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, banner +
                       skipped(std::to_string(records - read_back) +
                               " records from byte 236 on, more than the last 16384 records "
                               "that are read") +
                       skipped("16384 records from byte " +
                               std::to_string(236 + (records - read_back) * 118) +
                               " on that hold only zeros") +
                       "No new user information in LASTCALL.BBS\r\r\n");
  r = run({}, bounded, 0, QUORBINE_FAULTS_EXE);
  EXPECT_FALSE(fault_fired(r)) << r.err;
  EXPECT_EQ(r.out, nothing_new) << "said once";
  // The BBS appends its next caller at the end.
  caller_spec c;
  c.name = "Ada";
  bytes rec = lastcall_record(c);
  int fd = open(lastcall_bbs().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, rec.data(), rec.size()), 118);
  close(fd);
  r = run({}, bounded, 0, QUORBINE_FAULTS_EXE);
  EXPECT_FALSE(fault_fired(r)) << r.err;
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find(added_line("Ada", "INBOUND.HIS")), std::string::npos) << r.out;
  EXPECT_EQ(history(), std::vector<std::string>({"John Doe", "Ada"}));
  // Without a stamp, the last record that is not all zero, as far back as that reaches.
  std::remove(stamp().c_str());
  ASSERT_EQ(truncate(lastcall_bbs().c_str(), huge), 0);
  r = run({}, bounded, 0, QUORBINE_FAULTS_EXE);
  EXPECT_FALSE(fault_fired(r)) << r.err;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 42), "No new user information in LASTCALL.BBS\r\r\n");
  EXPECT_EQ(history(), std::vector<std::string>({"John Doe", "Ada"}));
}
#endif

#ifndef _WIN32 // Windows removes no file that a run holds open
// A first run on a BBS without a stamp, its journal removed while it writes, and another
// node's run meanwhile on a journal made anew: the stamp that the other run made is its
// hand-over, so the first one writes nothing of its own and finds nothing new.
TEST_F(Kept, StampMadeUnderARun) {
  std::remove(stamp().c_str());
  auto node = [&](const char *task) {
    auto e = env;
    e["TASK"] = task;
    return e;
  };
  paused first(QUORBINE_FAULTS_EXE, {}, dir.path(), node("1"), "intent-written");
  first.c->close_input();
  ASSERT_TRUE(first.reached());
  ASSERT_EQ(std::remove(journal().c_str()), 0);
  EXPECT_EQ(run({}, node("2")).out, added("INB2.HIS"));
  first.release();
  run_result r = first.c->wait();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, nothing_new);
  EXPECT_FALSE(file_exists(qm("INB1.HIS"))) << "made for nothing, and removed";
  EXPECT_EQ(read_file(qm("INB2.HIS")), expected_history(2));
  EXPECT_EQ(run({}, node("1")).out, nothing_new);
  EXPECT_TRUE(read_file(journal()).empty());
}
#endif
