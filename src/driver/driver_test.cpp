// Tests of the run on its backends: in memory, and as a dry run that foretells the real one.
#include "driver/driver.h"
#include "fixtures.h"
#include "support/filesys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// A run in this process on fs: its exit code and console text.
struct ran {
  int code;
  std::string out;
  bool operator==(const ran &) const = default;
};

ran run_on(file_system &fs, std::vector<std::string> args) {
  args.insert(args.begin(), "quorbine");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  console_capture con;
  int code = quorbine_run(int(args.size()), argv.data(), fs);
  return {code, con.text()};
}

const std::string banner = "QUORBINE 1.11 - RA user ==\x10 QM's inbound history\n\n";

// Every file below a directory with its bytes and its time of last write.
std::map<std::string, std::pair<bytes, std::filesystem::file_time_type>>
tree_of(const std::string &root) {
  std::map<std::string, std::pair<bytes, std::filesystem::file_time_type>> t;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file())
      t[e.path().string()] = {read_file(e.path().string()), e.last_write_time()};
  return t;
}

// Runs in the current directory of the scratch tree, without the variables of the host's.
struct Driver : ::testing::Test {
  scratch_dir dir;
  std::filesystem::path old_cwd;
  void SetUp() override {
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const char *v : {"RA", "QM", "TASK"}) unset_env(v);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd);
    for (const char *v : {"RA", "QM", "TASK"}) unset_env(v);
  }
};

} // namespace

// The whole run, without a process or a disk: the journal, the stamp and the outputs are
// made and written in memory, and the next run sees what this one left.
TEST_F(Driver, RunsInMemory) {
  memory_files fs;
  fs.file("CONFIG.RA").bytes = make_ra_config(0x0120, "C:\\RA");
  fs.file("SETUP.QM").bytes = make_qm_ctl("C:\\QM\\");
  memory_file &bbs = fs.file("C:\\RA\\LASTCALL.BBS");
  bbs.bytes = lastcall_file({caller_spec{}});
  bbs.write_ns = file_clock_ns() - 60'000'000'000;
  bbs.time = {0x5A21, 0x5000};
  EXPECT_EQ(run_on(fs, {}), (ran{0, banner + "Added user 'John Doe' to INBOUND.HIS\r\n"}));
  ASSERT_TRUE(fs.has("C:\\QM\\INBOUND.HIS"));
  EXPECT_EQ(fs.file("C:\\QM\\INBOUND.HIS").bytes.size(), 102u);
  EXPECT_TRUE(fs.file("C:\\RA\\QUORBINE.JNL").bytes.empty());
  EXPECT_FALSE(fs.file("C:\\RA\\QUORBINE.TIM").bytes.empty());
  EXPECT_EQ(run_on(fs, {}), (ran{0, banner + "No new user information in LASTCALL.BBS\r\n"}));
  caller_spec ada;
  ada.name = "Ada Lovelace";
  bbs.bytes = lastcall_file({caller_spec{}, ada});
  bbs.write_ns += 10'000'000'000;
  bbs.time.time += 10;
  EXPECT_EQ(run_on(fs, {}), (ran{0, banner + "Added user 'Ada Lovelace' to INBOUND.HIS\r\n"}));
  EXPECT_EQ(fs.file("C:\\QM\\INBOUND.HIS").bytes.size(), 204u);
  // A failure comes back as the run's line: here the last-call file that must be there.
  EXPECT_EQ(run_on(fs, {"/lastcall"}),
            (ran{0, banner + "No new user information in LASTCALL.BBS\r\n"}));
  caller_spec alan;
  alan.name = "Alan Turing";
  bbs.bytes = lastcall_file({caller_spec{}, ada, alan});
  bbs.write_ns += 10'000'000'000;
  bbs.time.time += 10;
  EXPECT_EQ(
      run_on(fs, {"/lastcall"}),
      (ran{1, banner + "Unable to open 'C:\\QM\\LASTCALL.QM' : No such file or directory\r\n"}));
}

// The dry run reads as the run reads and writes nothing: on each setup it prints what the run
// that follows prints, with its exit code, and leaves every file of the tree as it was.
TEST_F(Driver, DryRunForetellsTheRunAndWritesNothing) {
  struct {
    const char *what;
    std::vector<std::string> args;
    void (*prepare)(const sample_tree &);
  } cases[] = {
      {"a new caller", {}, [](const sample_tree &) {}},
      {"all outputs",
       {"/lastcall", "/textfile=CALLERS.TXT"},
       [](const sample_tree &t) { write_file(t.qm_dir + "/LASTCALL.QM", bytes(84, 0)); }},
      {"no last-call file", {"/lastcall"}, [](const sample_tree &) {}},
      {"a text file in no directory", {"/textfile=NONE/CALLERS.TXT"}, [](const sample_tree &) {}},
      {"no LASTCALL.BBS",
       {},
       [](const sample_tree &t) { std::remove((t.ra_dir + "/LASTCALL.BBS").c_str()); }},
      {"a broken SETUP.QM",
       {},
       [](const sample_tree &t) { write_file(t.qm_dir + "/SETUP.QM", bytes(10, 1)); }},
      {"no CONFIG.RA",
       {},
       [](const sample_tree &t) { std::remove((t.ra_dir + "/CONFIG.RA").c_str()); }},
      {"an empty journal and a stamp of nothing new",
       {},
       [](const sample_tree &t) {
         write_file(t.ra_dir + "/QUORBINE.JNL", {});
         write_file(t.ra_dir + "/LASTCALL.BBS", {});
       }},
      {"a journal of another BBS",
       {},
       [](const sample_tree &t) { write_file(t.ra_dir + "/QUORBINE.JNL", bytes(40, 0x51)); }},
  };
  for (const auto &c : cases) {
    std::string root = dir / c.what;
    sample_tree t = make_tree(root, {caller_spec{}, caller_spec{}});
    set_env("RA", t.ra_dir);
    set_env("QM", t.qm_dir);
    c.prepare(t);
    for (int round = 0; round < 2; round++) { // the second after a run that handed over
      auto before = tree_of(root);
      dry_run_files dry;
      ran foretold = run_on(dry, c.args);
      EXPECT_EQ(tree_of(root), before) << c.what << ": the dry run wrote";
      ran real = run_on(host_files(), c.args);
      EXPECT_EQ(foretold, real) << c.what << " " << round << "\n"
                                << foretold.out << "\n"
                                << real.out;
    }
  }
}
