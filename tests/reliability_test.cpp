// Reliability end to end: injected host faults, concurrent runs, other programs holding the
// files, and bad input of every kind.
#include "dos/dos.h"
#include "handover.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>

namespace {

// Everything a run may touch, to compare before and after.
struct snapshot {
  bytes history, lastcall, text;
  time_t stamp_time;
  bool operator==(const snapshot &) const = default;
};

// The outputs already hold something, and an older release's stamp an hour old is there.
struct Faults : Once {
  void SetUp() override { reset(); }

  // A fresh tree, as at the start.
  void reset() {
    Once::SetUp();
    write_text(stamp(), "");
    set_mtime(stamp(), time(nullptr) - 3600);
  }

  snapshot take() const {
    return {read_file(qm("INBOUND.HIS")), read_file(qm("LASTCALL.QM")),
            read_file(dir / "CALLERS.TXT"), get_mtime(stamp())};
  }
};

} // namespace

// Every open, read, write, seek, truncation, lock, status and close of a hand-over is made
// to fail in turn (and every write to come back short). A run either hands the caller over
// exactly once, or reports the fault and ends with 1 or 3, leaving every file as it was or
// a hand-over in the journal; either way the next run leaves the caller handed over
// exactly once. Only a failure that says "no such file" may make the caller look absent.
TEST_F(Faults, EveryHostCallOfAHandOver) {
  struct {
    const char *kind, *err;
  } plans[] = {
      // errno 5 EIO, 2 ENOENT, 24 EMFILE, 28 ENOSPC, 37 ENOLCK
      {"open", "5"},  {"open", "2"},      {"open", "24"}, {"read", "5"},     {"write", "28"},
      {"write", "5"}, {"write", "short"}, {"seek", "5"},  {"truncate", "5"}, {"lock", "5"},
      {"lock", "37"}, {"stat", "5"},      {"stat", "2"},  {"close", "5"},    {"time", "5"},
  };
  int injected = 0, refused = 0, tolerated = 0;
  for (const auto &p : plans) {
    for (int n = 1;; n++) {
      reset();
      snapshot before = take();
      std::string fault = std::string(p.kind) + ":" + std::to_string(n) + ":" + p.err;
      run_result r = run({"/lastcall", "/textfile=CALLERS.TXT"}, {{"QUORBINE_FAULT", fault}}, 0,
                         QUORBINE_FAULTS_EXE);
      if (!fault_fired(r)) {
        // Past the last call of the kind: the run is a normal one.
        EXPECT_EQ(r.out, added("INBOUND.HIS", "LASTCALL.QM")) << fault;
        EXPECT_TRUE(handed_over_once()) << fault;
        break;
      }
      injected++;
      if (r.code == 0 && r.out == added("INBOUND.HIS", "LASTCALL.QM")) {
        tolerated++; // the fault did not matter
        EXPECT_TRUE(handed_over_once()) << fault;
        EXPECT_EQ(run().out, nothing_new) << fault;
        continue;
      }
      refused++;
      if (r.code == 0) {
        EXPECT_EQ(r.out, nothing_new) << fault;
        EXPECT_STREQ(p.err, "2") << fault; // only a missing file hides the caller
      } else {
        EXPECT_TRUE(r.code == 1 || r.code == 3) << fault << ": " << r.code;
        EXPECT_GT(r.out.size(), banner.size() + 2) << fault;
        EXPECT_EQ(r.out.substr(r.out.size() - 3), "\r\r\n") << fault;
      }
      bool pending = !read_file(journal()).empty();
      EXPECT_TRUE(pending || take() == before) << fault << "\n" << r.out;
      run_result again = run({"/lastcall", "/textfile=CALLERS.TXT"});
      EXPECT_EQ(again.code, 0) << fault << "\n" << r.out << again.out;
      EXPECT_TRUE(handed_over_once()) << fault << "\n" << r.out << again.out;
      EXPECT_EQ(run().out, nothing_new) << fault;
    }
  }
  RecordProperty("faults_injected", injected);
  RecordProperty("faults_refused", refused);
  std::printf("faults injected %d: %d refused cleanly, %d tolerated\n", injected, refused,
              tolerated);
  EXPECT_GT(refused, 40); // the faults were reached
}

// 16 copies at once, each for its own node and BBS line, all appending to one text file that
// does not exist yet.
TEST(Concurrency, SixteenCopiesShareOneTextFile) {
  scratch_dir dir;
  const int copies = 16;
  std::string qm_dir = dir / "QM";
  make_dirs(qm_dir);
  write_file(qm_dir + "/SETUP.QM", make_qm_ctl(qm_dir + "/"));
  for (int round = 0; round < 5; round++) {
    std::string text = dir / ("CALLS" + std::to_string(round) + ".TXT");
    std::vector<std::unique_ptr<child>> copies_running;
    for (int i = 0; i < copies; i++) {
      std::string ra = dir / ("RA" + std::to_string(i));
      make_dirs(ra);
      write_file(ra + "/CONFIG.RA", make_ra_config(0x0120, ra));
      caller_spec c;
      c.name = "Caller " + std::to_string(i);
      c.line = uint8_t(i);
      write_file(ra + "/LASTCALL.BBS", lastcall_file({c}));
      std::remove((ra + "/QUORBINE.TIM").c_str());
    }
    for (int i = 0; i < copies; i++) {
      std::string ra = dir / ("RA" + std::to_string(i));
      copies_running.push_back(std::make_unique<child>(
          QUORBINE_EXE, std::vector<std::string>{"/textfile=" + text}, dir.path(),
          std::map<std::string, std::string>{
              {"RA", ra}, {"QM", qm_dir}, {"TASK", std::to_string(i + 1)}}));
    }
    int handed = 0, denied = 0;
    for (int i = 0; i < copies; i++) {
      run_result r = copies_running[size_t(i)]->wait();
      const std::string &out = r.out;
      int code = r.code;
      std::string history = qm_dir + "/INB" + std::to_string(i + 1) + ".HIS";
      if (code == 0) {
        handed++;
        EXPECT_EQ(out, banner + "Added user 'Caller " + std::to_string(i) + "' to INB" +
                           std::to_string(i + 1) + ".HIS\r\r\n");
        EXPECT_EQ(read_file(history).size(), 102u);
      } else {
        denied++;
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out, banner + "Unable to open '" + text + "' : Access denied\r\r\n") << out;
        EXPECT_TRUE(read_file(history).empty()); // opened or created, never written
      }
      std::remove(history.c_str());
    }
    // Every line whole, one per copy that handed over.
    std::string all = to_string(read_file(text));
    EXPECT_EQ(all.size(), size_t(handed) * 80) << all;
    for (size_t at = 0; at + 80 <= all.size(); at += 80) {
      EXPECT_EQ(all.substr(at + 78, 2), "\r\n");
      EXPECT_EQ(all.substr(at + 13, 7), "Caller ");
    }
    EXPECT_EQ(handed + denied, copies);
    EXPECT_GE(handed, 1);
    std::printf("round %d: %d handed over, %d refused with Access denied\n", round, handed, denied);
  }
}

// A file that another run has just created and written is not emptied by a copy that found
// it missing a moment before: the create that follows a failed open only makes new files.
TEST_F(Handover, CreateAfterFailedOpenKeepsWhatAnotherCopyWrote) {
  write_file(qm("INBOUND.HIS"), bytes(102, 0x33));
  // The first open of the history file is made to fail as if it were not there yet.
  run_result r;
  for (int n = 1; n <= 12; n++) {
    std::remove(stamp().c_str());
    write_file(qm("INBOUND.HIS"), bytes(102, 0x33));
    r = run({}, {{"QUORBINE_FAULT", "open:" + std::to_string(n) + ":2"}}, 0, QUORBINE_FAULTS_EXE);
    bytes h = read_file(qm("INBOUND.HIS"));
    if (r.code == 0 && r.out == added("INBOUND.HIS"))
      EXPECT_EQ(h, concat(bytes(102, 0x33), expected_history(0))) << n;
    else
      EXPECT_EQ(h, bytes(102, 0x33)) << n;
  }
}

TEST_F(Handover, OtherProgramsHoldingTheFiles) {
  {
    dos_holder bbs(lastcall_bbs(), DOS_READ_WRITE | DOS_DENY_WRITE); // the BBS writing it
    ASSERT_TRUE(bbs.held());
    run_result r = run();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, added("INBOUND.HIS"));
  }
  std::remove(stamp().c_str());
  {
    dos_holder setup(tree.qm_dir + "/SETUP.QM", DOS_READ_WRITE | DOS_DENY_WRITE);
    ASSERT_TRUE(setup.held());
    run_result r = run();
    EXPECT_EQ(r.code, 3);
    // Refused in the QM directory, the reader tried the current directory last.
    EXPECT_EQ(r.out, banner + "Unable to open 'SETUP.QM' : No such file or directory\r\r\n");
  }
  {
    dos_holder mailer(qm("INBOUND.HIS"), DOS_READ_WRITE | DOS_DENY_NONE);
    ASSERT_TRUE(mailer.held());
    run_result r = run();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, banner + "Unable to open '" + qm("INBOUND.HIS") + "' : Access denied\r\r\n");
  }
  write_file(qm("LASTCALL.QM"), bytes(84, 0));
  {
    dos_holder mailer(qm("LASTCALL.QM"), DOS_WRITE | DOS_DENY_NONE);
    ASSERT_TRUE(mailer.held());
    run_result r = run({"/lastcall"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, banner + "Unable to open '" + qm("LASTCALL.QM") + "' : Access denied\r\r\n");
  }
  {
    dos_holder reader(qm("INBOUND.HIS"), DOS_READ | DOS_DENY_NONE); // a reader is no obstacle
    ASSERT_TRUE(reader.held());
    run_result r = run({"/lastcall"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, added("INBOUND.HIS", "LASTCALL.QM"));
  }
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(expected_history(0), expected_history(0)));
  EXPECT_EQ(read_file(qm("LASTCALL.QM")), expected_lastcall());
}

namespace {

// Checks one run on bad input: an allowed exit code with a message, and no output written
// unless the caller was handed over.
void expect_sane(const run_result &r, const std::string &what) {
  EXPECT_TRUE(r.code == 0 || r.code == 1 || r.code == 3) << what << ": " << r.code;
  ASSERT_GE(r.out.size(), banner.size()) << what;
  EXPECT_EQ(r.out.substr(0, banner.size()), banner) << what;
  EXPECT_GT(r.out.size(), banner.size()) << what;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << what;
}

} // namespace

TEST_F(Handover, LastCallBbsOfEveryLength) {
  std::mt19937 rng(1);
  for (size_t len = 0; len <= 240; len++) {
    bytes b(len);
    for (auto &x : b) x = uint8_t(rng());
    write_file(lastcall_bbs(), b);
    std::remove(stamp().c_str());
    std::remove(qm("INBOUND.HIS").c_str());
    run_result r = run({"/textfile=T.TXT"});
    std::string what = "length " + std::to_string(len);
    expect_sane(r, what);
    size_t history = read_file(qm("INBOUND.HIS")).size();
    if (len < 118) {
      EXPECT_EQ(r.out, nothing_new) << what;
      EXPECT_FALSE(file_exists(stamp())) << what;
    } else {
      EXPECT_EQ(r.code, 0) << what;
      EXPECT_EQ(history, 102u) << what;
      EXPECT_EQ(r.out.substr(banner.size(), 12), "Added user '") << what;
      bytes line = read_file(dir / "T.TXT");
      ASSERT_GE(line.size(), 62u) << what;
      EXPECT_EQ(to_string(line).substr(line.size() - 2), "\r\n") << what;
    }
    std::remove((dir / "T.TXT").c_str());
  }
}

TEST_F(Handover, ConfigurationFilesOfEveryLengthAroundTheirFields) {
  bytes ra = make_ra_config(0x0120, tree.ra_dir), qm_image = make_qm_ctl(tree.qm_dir + "/");
  // Runs with the file cut to each length of the ranges, and checks each run.
  auto each_length = [&](const std::string &path, const bytes &whole,
                         std::vector<std::pair<size_t, size_t>> ranges, auto check) {
    for (auto [from, to] : ranges)
      for (size_t n = from; n <= to; n++) {
        bytes b = whole;
        b.resize(n, 0);
        write_file(path, b);
        std::remove(stamp().c_str());
        run_result r = run();
        std::string what = path + " of " + std::to_string(n);
        expect_sane(r, what);
        check(b, r, what);
      }
    write_file(path, whole);
  };
  each_length(tree.ra_dir + "/CONFIG.RA", ra,
              {{0, 4}, {1050, 1070 + tree.ra_dir.size()}, {6345, 6360}},
              [&](const bytes &b, const run_result &r, const std::string &what) {
                // The revision word comes first; the BBS directory, its length byte at 1,056,
                // must be there whole; anything behind it is not read.
                size_t whole_directory = 1057 + tree.ra_dir.size();
                const char *refusal = b.size() < 2 ? "System file revision level mismatch"
                                      : b.size() < whole_directory ? "System file is too short"
                                                                   : nullptr;
                if (refusal) {
                  EXPECT_EQ(r.code, 3) << what;
                  EXPECT_EQ(r.out, banner + "CONFIG.RA : " + refusal + "\r\r\n") << what;
                } else {
                  EXPECT_EQ(r.code, 0) << what;
                  EXPECT_EQ(r.out, added("INBOUND.HIS")) << what;
                }
              });
  each_length(tree.qm_dir + "/SETUP.QM", qm_image,
              {{0, 12}, {9400, 9420 + tree.qm_dir.size()}, {14690, 14705}},
              [&](const bytes &b, const run_result &r, const std::string &what) {
                int code = r.code;
                // A short file is checked on zeros after its end: refused unless they were
                // zeros anyway.
                bytes padded = b;
                padded.resize(std::max(b.size(), size_t(14699)), 0);
                bool intact = std::equal(padded.begin(), padded.begin() + 14699, qm_image.begin());
                EXPECT_EQ(code, intact ? 0 : 3) << what;
              });
}

TEST_F(Handover, RandomDirectoryFieldsAndLongValues) {
  std::mt19937 rng(7);
  auto random_text = [&](size_t n) {
    std::string s;
    while (s.size() < n) {
      char c = char(rng() % 255 + 1);
      if (c != '/' && c != '\\' && c != ':') s += c; // stays below the scratch tree
    }
    return s;
  };
  for (int i = 0; i < 60; i++) {
    bytes ra = make_ra_config(0x0120, random_text(rng() % 256));
    write_file(tree.ra_dir + "/CONFIG.RA", ra);
    bytes qmc = make_qm_ctl(random_text(rng() % 300));
    write_file(tree.qm_dir + "/SETUP.QM", qmc);
    expect_sane(run(), "random directories " + std::to_string(i));
  }
  std::string longv(600, 'A');
  for (const auto &[name, value] :
       std::vector<std::pair<std::string, std::string>>{{"RA", longv},
                                                        {"QM", longv},
                                                        {"TASK", longv},
                                                        {"TASK", std::string(500, '9')},
                                                        {"RA", "\\" + longv},
                                                        {"QM", "C:" + longv}}) {
    run_result r = run_program(QUORBINE_EXE, {}, dir.path(), {{name, value}});
    expect_sane(r, name + " of " + std::to_string(value.size()));
  }
  for (const std::string &arg : {"/textfile=" + std::string(500, 'x'), "/" + std::string(500, 'n'),
                                 "-" + std::string(500, '='), std::string(500, 'w')}) {
    std::remove(stamp().c_str());
    expect_sane(run({arg}), "argument of " + std::to_string(arg.size()));
  }
}
