// Exactly once, end to end: copies racing on one BBS, runs killed at every host call, stamps
// that cannot be renewed, closed consoles, broken setups and special files in the inputs'
// places.
#include "dos/dos.h"
#include "handover.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The stamp is dated as LASTCALL.BBS was when the caller was read, so a caller written
// while a run is under way is new for the next run.
TEST_F(Once, StampCarriesTheDateOfLastCall) {
  time_t written = time(nullptr) - 600;
  written -= written % 2;
  set_mtime(lastcall_bbs(), written);
  ASSERT_EQ(run().code, 0);
  EXPECT_EQ(get_mtime(stamp()), written);
  EXPECT_EQ(run().out, nothing_new);
  add_callers(lastcall_bbs(), {"John Doe"});
  set_mtime(lastcall_bbs(), written + 1); // a new caller in the same two-second step
  EXPECT_EQ(run().out, added("INBOUND.HIS"));
  EXPECT_EQ(get_mtime(stamp()), written);
  EXPECT_TRUE(read_file(journal()).empty());
}

// A stamp that cannot be renewed stops the run before anything is written; the stamp and
// whatever it points to stay as they were.
TEST_F(Once, StampThatCannotBeRenewed) {
  const std::string denied =
      banner + "Unable to create '" + ra_name("QUORBINE.TIM") + "' : Access denied\r\r\n";
  struct {
    const char *what;
    std::function<void()> make;
    bool held = false;         // a stamp that another program holds while the run tries it
    bool unprivileged = false; // run as a user without root's right to write any file
  } cases[] = {
      {"held by another program",
       [&] {
         write_text(stamp(), "");
         set_mtime(stamp(), 1000000000);
       },
       true},
      {"a directory", [&] { make_dirs(stamp()); }},
#ifndef _WIN32
      {"read-only",
       [&] {
         write_text(stamp(), "");
         set_mtime(stamp(), 1000000000);
         chmod(stamp().c_str(), 0444);
       },
       false, true},
      {"a symbolic link",
       [&] {
         write_text(dir / "precious", "keep me");
         set_mtime(dir / "precious", 1000000000);
         ASSERT_EQ(symlink((dir / "precious").c_str(), stamp().c_str()), 0);
       }},
      {"a FIFO",
       [&] {
         ASSERT_EQ(mkfifo(stamp().c_str(), 0644), 0);
         set_mtime(stamp(), 1000000000);
       }},
#endif
  };
  for (const auto &c : cases) {
    std::filesystem::remove_all(stamp());
    if (c.unprivileged) give_to_nobody(dir.path());
    c.make();
    std::unique_ptr<dos_holder> holder;
    if (c.held) {
      holder = std::make_unique<dos_holder>(stamp(), DOS_READ_WRITE | DOS_DENY_WRITE);
      ASSERT_TRUE(holder->held());
    }
    std::unique_ptr<unprivileged_scope> user;
    if (c.unprivileged) user = std::make_unique<unprivileged_scope>();
    run_result r = run(all_outputs);
    user.reset();
    if (c.unprivileged) give_back(dir.path());
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.out, denied) << c.what;
    expect_untouched(c.what);
    EXPECT_TRUE(read_file(journal()).empty()) << c.what;
  }
#ifndef _WIN32
  EXPECT_EQ(to_string(read_file(dir / "precious")), "keep me");
  EXPECT_EQ(get_mtime(dir / "precious"), 1000000000);
#endif
  std::filesystem::remove_all(stamp());
  EXPECT_EQ(run(all_outputs).code, 0);
  expect_once("after the stamp was removed");
}

// A missing stamp that the run makes and then cannot date goes again: left there, dated now,
// it would cover the caller, whom the next run hands over.
TEST_F(Once, MadeStampThatCannotBeDated) {
  run_result r = run(all_outputs, {{"QUORBINE_FAULT", "time:1:5"}}, 0, QUORBINE_FAULTS_EXE);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find("Unable to create '" + ra_name("QUORBINE.TIM") + "'"), std::string::npos)
      << r.out;
  EXPECT_FALSE(file_exists(stamp()));
  expect_untouched("the failed run");
  EXPECT_TRUE(read_file(journal()).empty());
  EXPECT_EQ(run(all_outputs).code, 0);
  expect_once("the next run");
}

namespace {

// Copies racing on one BBS: every copy of a round starts at once, with its own TASK, so
// each would append to a history file of its own, all to one text file. Each round one or
// two callers come; over all rounds every caller reaches the histories and the text file
// exactly once, and those of one history in the order they came.
void race(int copies, int rounds) {
  scratch_dir dir;
  caller_spec first;
  first.name = "Caller 0";
  sample_tree tree = make_tree(dir.path(), {first});
  std::string bbs = tree.ra_dir + "/LASTCALL.BBS";
  int tasks = std::min(copies, 3), callers = 1;
  for (int round = 0; round < rounds; round++) {
    if (round > 0) {
      std::vector<std::string> come;
      for (int k = 0; k < 1 + round % 2; k++) come.push_back("Caller " + std::to_string(callers++));
      add_callers(bbs, come);
    }
    std::vector<std::unique_ptr<child>> running;
    for (int i = 0; i < copies; i++)
      running.push_back(std::make_unique<child>(
          QUORBINE_EXE, std::vector<std::string>{"/textfile=CALLERS.TXT"}, dir.path(),
          std::map<std::string, std::string>{
              {"RA", tree.ra_dir}, {"QM", tree.qm_dir}, {"TASK", std::to_string(i % tasks)}}));
    for (auto &c : running) {
      run_result r = c->wait();
      EXPECT_EQ(r.code, 0) << r.out;
      if (r.out != nothing_new) {
        EXPECT_EQ(r.out.substr(0, banner.size() + 12), banner + "Added user '") << r.out;
      }
    }
  }
  std::vector<std::string> all;
  for (int t = 0; t < tasks; t++) {
    auto names = history_names(
        read_file(tree.qm_dir + (t == 0 ? "/INBOUND.HIS" : "/INB" + std::to_string(t) + ".HIS")));
    for (size_t i = 1; i < names.size(); i++)
      EXPECT_LT(std::stoi(names[i - 1].substr(7)), std::stoi(names[i].substr(7))) << "task " << t;
    all.insert(all.end(), names.begin(), names.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> expected;
  for (int i = 0; i < callers; i++) expected.push_back("Caller " + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  std::string text = to_string(read_file(dir / "CALLERS.TXT"));
  for (const auto &name : expected) {
    size_t at = text.find("  " + name + ",");
    EXPECT_NE(at, std::string::npos) << name;
    EXPECT_EQ(text.find("  " + name + ",", at + 1), std::string::npos) << name << " twice";
  }
}

} // namespace

TEST(ExactlyOnce, TwoCopiesOnOneBbsForManyRounds) {
  race(2, 100);
}

TEST(ExactlyOnce, SixtyFourCopiesOnOneBbs) {
  race(64, 5);
}

#ifndef _WIN32
// A sharing mode's test and its claim are one step against other processes: a copy held
// between the two keeps another from testing meanwhile, which then sees its claim. (On
// Windows the system's own sharing makes them one.)
TEST(ExactlyOnce, TestAndClaimAreOneStep) {
  scratch_dir dir;
  std::string f = dir / "SHARED.DAT";
  write_text(f, "");
  const std::string mode = std::to_string(DOS_READ_WRITE | DOS_DENY_ALL);
  paused first(built_program("dos-hold"), {f, mode}, "", {}, "share-tested");
  ASSERT_TRUE(first.reached());
  child second(built_program("dos-hold"), {f, mode}, "", {});
  dos_wait(200000); // time for the second to get past its test, were it not held up
  first.release();
  EXPECT_EQ(first.c->read_some(), "y");
  EXPECT_EQ(second.read_some(), "n") << "both passed the test before either claimed";
  first.c->close_input();
  second.close_input();
}
#endif

// Two BBSes share one mailer directory: a copy that finds the history missing and then
// loses the race to make it opens the one that the other copy made, and appends to it.
TEST(ExactlyOnce, CopyThatLosesTheCreateOpensWhatTheOtherMade) {
  scratch_dir dir;
  caller_spec a, b;
  a.name = "Ada";
  b.name = "Bob";
  sample_tree one = make_tree(dir / "one", {a}), two = make_tree(dir / "two", {b});
  write_file(two.qm_dir + "/SETUP.QM", make_qm_ctl(one.qm_dir + "/"));
  write_file(two.ra_dir + "/QUORBINE.JNL", {}); // so that the history is the first file made
  paused second(QUORBINE_FAULTS_EXE, {}, dir.path(), {{"RA", two.ra_dir}, {"QM", two.qm_dir}},
                "file-missing");
  second.c->close_input();
  ASSERT_TRUE(second.reached());
  EXPECT_EQ(run_program(QUORBINE_EXE, {}, dir.path(), {{"RA", one.ra_dir}, {"QM", one.qm_dir}}).out,
            banner + added_line("Ada", "INBOUND.HIS"));
  second.release();
  run_result r = second.c->wait();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, banner + added_line("Bob", "INBOUND.HIS"));
  EXPECT_EQ(history_names(read_file(one.qm_dir + "/INBOUND.HIS")),
            std::vector<std::string>({"Ada", "Bob"}));
}

// A copy that waits too long for another's hand-over says so and writes nothing; once the
// other is done it goes ahead.
TEST_F(Once, WaitForAnotherHandOverIsBounded) {
  {
    region_holder other(journal());
    ASSERT_TRUE(other.held());
    run_result r = run(all_outputs);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, banner + "Unable to open '" + ra_name("QUORBINE.JNL") +
                         "' : Another hand-over is still running\r\r\n");
    expect_untouched("while another holds the journal");
  }
  {
    auto other = std::make_unique<region_holder>(journal());
    child c(QUORBINE_EXE, all_outputs, dir.path(), env);
    c.close_input();
    dos_wait(200);
    other.reset();
    run_result r = c.wait();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, added("INBOUND.HIS", "LASTCALL.QM"));
  }
  expect_once("after the other let go");
#ifndef _WIN32
  // A journal that another program keeps open, denying everybody: the run gives up after the
  // same wait, its tries of the journal counted (the plan ends a run that makes 400 opens).
  dos_holder other(journal(), DOS_READ_WRITE | DOS_DENY_ALL);
  ASSERT_TRUE(other.held());
  add_callers(lastcall_bbs(), {"Ada"});
  run_result r = run(all_outputs, {{"QUORBINE_FAULT", "open:400:kill"}});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out,
            banner + "Unable to open '" + ra_name("QUORBINE.JNL") + "' : Access denied\r\r\n");
  expect_once("while another program holds the journal");
#endif
}

// A run that keeps failing to write puts back what it can and reports every failure; what
// it could not put back the next run completes.
TEST_F(Once, WritesThatKeepFailing) {
  struct {
    const char *fault;
    size_t errors; // lines of "Error writing"
    bool pending;  // the journal keeps a hand-over for the next run
  } cases[] = {
      {"write:2:28", 1, false},  // the history's write, put back cleanly
      {"write:2+:28", 1, false}, // every write after the intent record
      // The history's place claimed (truncate 1), then the last-call file's write fails, and
      // neither can be cut back.
      {"write:3:28,truncate:2+:5", 3, true},
      {"write:4:28,truncate:3+:5", 4, true}, // the text file's write, three to put back
      {"close:3+:5", 1, true},               // closes fail after the writes
  };
  for (const auto &c : cases) {
    start_over();
    run_result r = run(all_outputs, {{"QUORBINE_FAULT", c.fault}}, 0, QUORBINE_FAULTS_EXE);
    EXPECT_EQ(r.code, 1) << c.fault << "\n" << r.out;
    size_t errors = 0;
    for (size_t at = 0; (at = r.out.find("Error writing '", at)) != std::string::npos; at++)
      errors++;
    EXPECT_EQ(errors, c.errors) << c.fault << "\n" << r.out;
    EXPECT_EQ(!read_file(journal()).empty(), c.pending) << c.fault << "\n" << r.out;
    if (!c.pending) expect_untouched(c.fault);
    run_result next = run(all_outputs);
    EXPECT_EQ(next.code, 0) << c.fault << "\n" << next.out;
    expect_once(c.fault);
    EXPECT_EQ(run(all_outputs).out, nothing_new) << c.fault;
  }
}

// A mailer's last-call file that went away after a run was cut off stays away: the next
// run completes the other outputs and empties the journal, and later runs go on as usual.
TEST_F(Once, LastCallFileGoneAfterACutOffRun) {
  std::remove(stamp().c_str());
  // Killed at the history's write, the first after the intent record.
  run_result r = run(all_outputs, {{"QUORBINE_FAULT", "write:2:kill"}}, 0, QUORBINE_FAULTS_EXE);
  ASSERT_NE(r.err.find("quorbine-faults: write 2 kill"), std::string::npos) << r.err;
  ASSERT_FALSE(read_file(journal()).empty());
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(old_history, bytes(102, 0))); // place claimed
  std::remove(qm("LASTCALL.QM").c_str());

  run_result next = run(all_outputs);
  EXPECT_EQ(next.code, 0) << next.out;
  EXPECT_EQ(next.out,
            added("INBOUND.HIS", "LASTCALL.QM") + "No new user information in LASTCALL.BBS\r\r\n");
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(old_history, expected_history(0)));
  EXPECT_EQ(to_string(read_file(dir / "CALLERS.TXT")), old_text + text_line());
  EXPECT_TRUE(read_file(journal()).empty());
  EXPECT_FALSE(std::filesystem::exists(qm("LASTCALL.QM")));

  EXPECT_EQ(run(all_outputs).out, nothing_new);
  EXPECT_FALSE(std::filesystem::exists(qm("LASTCALL.QM")));
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(old_history, expected_history(0)));
}

#ifndef _WIN32
// A history that is a device is refused before anything is written, even through root's own
// link: what a device or another's FIFO would take could not be checked or taken back. A text
// file that is the run's own logger pipe is written, not journaled: a run cut off after its
// intent record is finished without writing the pipe a second time.
TEST_F(Once, HistoryThatIsADevice) {
  bytes history = read_file(qm("INBOUND.HIS"));
  std::remove(qm("INBOUND.HIS").c_str());
  ASSERT_EQ(symlink("/dev/null", qm("INBOUND.HIS").c_str()), 0);
  run_result r = run(all_outputs);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out,
            banner + "Unable to open '" + qm("INBOUND.HIS") + "' : Not a regular file\r\r\n");
  EXPECT_TRUE(read_file(journal()).empty());
  EXPECT_FALSE(file_exists(stamp()));
  std::remove(qm("INBOUND.HIS").c_str());
  write_file(qm("INBOUND.HIS"), history);
  expect_untouched("a history that is a device");

  const std::string logger = dir / "LOGGER";
  ASSERT_EQ(mkfifo(logger.c_str(), 0644), 0);
  int reader = open(logger.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The first write is the intent record's, the second the history's, the third the pipe's.
  r = run({"/textfile=LOGGER"}, {{"QUORBINE_FAULT", "write:3:kill"}}, 0, QUORBINE_FAULTS_EXE);
  ASSERT_NE(r.err.find("quorbine-faults: write 3 kill"), std::string::npos) << r.err;
  ASSERT_FALSE(read_file(journal()).empty());
  // Past the history's, every write fails: the pipe would be written a second time.
  run_result next =
      run({"/textfile=LOGGER"}, {{"QUORBINE_FAULT", "write:3+:5"}}, 0, QUORBINE_FAULTS_EXE);
  EXPECT_EQ(next.code, 0) << next.out << next.err;
  EXPECT_EQ(next.out, added("INBOUND.HIS") + "No new user information in LASTCALL.BBS\r\r\n");
  EXPECT_TRUE(read_file(journal()).empty());
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(old_history, expected_history(0)));
  char buf[256];
  EXPECT_EQ(read(reader, buf, sizeof buf), 0) << "the pipe is never written a second time";
  close(reader);
}
#endif

TEST_F(Once, ReadErrorOnTheConfigurationIsReported) {
  // The first read of the run is CONFIG.RA's, the second SETUP.QM's.
  for (const auto &[fault, path] : std::vector<std::pair<std::string, std::string>>{
           {"read:1:5", tree.ra_dir + "/CONFIG.RA"}, {"read:2:5", tree.qm_dir + "/SETUP.QM"}}) {
    run_result r = run({}, {{"QUORBINE_FAULT", fault}}, 0, QUORBINE_FAULTS_EXE);
    EXPECT_EQ(r.code, 3) << fault;
    EXPECT_EQ(r.out.substr(0, banner.size() + 15), banner + "Error reading '") << r.out;
    EXPECT_NE(r.out.find("' : "), std::string::npos) << r.out;
    expect_untouched(fault);
  }
}

#ifndef _WIN32

// A run killed at any host call leaves the next run to hand the caller over exactly once,
// also when the mailer appended a record of its own in between.
TEST_F(Once, KilledAtEveryHostCall) {
  const bytes mailer(102, 0x77);
  int kills = sweep_kills(
      [&](int, const std::string &fault) {
        start_over();
        run_result r = run(all_outputs, {{"QUORBINE_FAULT", fault}}, 0, QUORBINE_FAULTS_EXE);
        if (!fault_fired(r)) {
          EXPECT_EQ(r.code, 0) << fault;
          expect_once("past the last call");
          return false;
        }
        EXPECT_EQ(r.code, killed_code) << fault << "\n" << r.out;
        bytes h = read_file(qm("INBOUND.HIS"));
        write_file(qm("INBOUND.HIS"), concat(h, mailer)); // the mailer's own next record
        run_result next = run(all_outputs);
        EXPECT_EQ(next.code, 0) << fault << "\n" << next.out;
        expect_once(fault, mailer);
        EXPECT_TRUE(read_file(journal()).empty()) << fault;
        EXPECT_EQ(run(all_outputs).out, nothing_new) << fault;
        return true;
      },
      "");
  EXPECT_GT(kills, 20);
}

// Closed standard descriptors and a reader that goes away change nothing in the files.
TEST_F(Once, ClosedConsoleCannotReachTheFiles) {
  struct {
    const char *what, *script;
  } cases[] = {
      {"0 to 2 closed", "\"$0\" /lastcall /textfile=CALLERS.TXT <&- >&- 2>&-; echo $? >status"},
      {"output a pipe that closes",
       "(\"$0\" /lastcall /textfile=CALLERS.TXT; echo $? >status) | true"},
  };
  for (const auto &c : cases) {
    SetUp();
    std::remove(stamp().c_str());
    std::remove((dir / "status").c_str());
    run_result r = run_program("/bin/sh", {"-c", c.script, QUORBINE_EXE}, dir.path(), env);
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(to_string(read_file(dir / "status")), "0\n") << c.what;
    expect_once(c.what);
    EXPECT_EQ(run().out, nothing_new) << c.what;
  }
}

// Inputs that are not regular files are refused at once; a text file that is a pipe gets
// its line.
TEST_F(Once, SpecialFilesInTheInputsPlaces) {
  struct {
    std::string path;
    int code;
  } cases[] = {
      {tree.ra_dir + "/CONFIG.RA", 3},
      {tree.qm_dir + "/SETUP.QM", 3},
      {lastcall_bbs(), 1},
  };
  for (const auto &c : cases) {
    bytes saved = read_file(c.path);
    std::remove(c.path.c_str());
    ASSERT_EQ(mkfifo(c.path.c_str(), 0644), 0);
    int writer = open(c.path.c_str(), O_RDWR | O_CLOEXEC); // an idle writer, never closing
    ASSERT_GE(writer, 0);
    run_result r = run(all_outputs);
    close(writer);
    EXPECT_EQ(r.code, c.code) << c.path << "\n" << r.out;
    EXPECT_NE(r.out.find("Not a regular file"), std::string::npos) << c.path << "\n" << r.out;
    expect_untouched(c.path);
    std::remove(c.path.c_str());
    write_file(c.path, saved);
    set_mtime(lastcall_bbs(), time(nullptr) - 60);
  }

  const std::string logger = dir / "LOGGER";
  ASSERT_EQ(mkfifo(logger.c_str(), 0644), 0);
  int reader = open(logger.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  run_result r = run({"/textfile=" + logger});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  char buf[256];
  ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  EXPECT_EQ(n > 0 ? std::string(buf, size_t(n)) : "", text_line());
}

#endif

// A setup whose BBS directory cannot be searched says so; a directory without LASTCALL.BBS
// has nothing new.
TEST_F(Once, BrokenSetupSaysSo) {
  struct {
    const char *what;
    std::string ra_dir; // as CONFIG.RA names it
    std::map<std::string, std::string> extra;
  } cases[] = {
      {"missing", dir / "NOSUCH", {}},
      {"not a directory", dir / "CALLERS.TXT", {}},
      {"unmapped drive", "X:\\RA", {}},
  };
  for (const auto &c : cases) {
    write_file(tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, c.ra_dir));
    run_result r = run(all_outputs, c.extra);
    EXPECT_EQ(r.code, 1) << c.what << "\n" << r.out;
    std::string head = banner + "Unable to open '" + c.ra_dir + "\\LASTCALL.BBS' : ";
    EXPECT_EQ(r.out.substr(0, std::min(r.out.size(), head.size())), head) << c.what;
    expect_untouched(c.what);
  }
  write_file(tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, tree.ra_dir));
  std::remove(lastcall_bbs().c_str());
  run_result r = run(all_outputs);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, nothing_new);
}

#ifndef _WIN32

// A mailer directory named without a separator at its end gets one, and the drive variable
// (read on POSIX hosts only) is found in any letter case.
TEST_F(Once, MailerDirectoryAndDriveNames) {
  write_file(tree.qm_dir + "/SETUP.QM", make_qm_ctl("C:\\QM"));
  for (const char *var : {"DOSDRIVE_C", "dosdrive_c", "DosDrive_C"}) {
    std::remove(stamp().c_str());
    std::remove(qm("INBOUND.HIS").c_str());
    run_result r = run({}, {{var, dir.path()}});
    EXPECT_EQ(r.code, 0) << var << "\n" << r.out;
    EXPECT_EQ(read_file(qm("INBOUND.HIS")), expected_history(0)) << var;
  }
}

#endif

#ifdef _WIN32
// While a run works in the mailer directory, nobody can rename it away (and put a junction in
// its place): the run holds it without sharing its deletion.
TEST_F(Once, MailerDirectoryHeldWhileTheRunWorksInIt) {
  paused p(QUORBINE_FAULTS_EXE, all_outputs, dir.path(), env, "intent-written");
  ASSERT_TRUE(p.reached());
  std::error_code moved;
  std::filesystem::rename(tree.qm_dir, dir / "QM.away", moved);
  p.release();
  run_result r = p.c->wait();
  if (!moved) std::filesystem::rename(dir / "QM.away", tree.qm_dir);
  EXPECT_TRUE(moved) << "the mailer directory was renamed while the run held it";
  EXPECT_EQ(r.code, 0) << r.out;
  expect_once("beside a rename of the mailer directory");
}
#endif
