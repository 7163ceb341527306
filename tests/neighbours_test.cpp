// Sharing files with the programs beside quorbine on a POSIX host: each sharing convention
// against the DOS share table, a holder killed with SIGKILL, DOS attributes from Samba and
// Wine.
#include "dos/dos.h"
#include "dos/share.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The 15 opens: each sharing mode with each access, in the order of the table's columns.
std::vector<uint8_t> all_modes() {
  std::vector<uint8_t> m;
  for (uint8_t sharing :
       {DOS_SHARE_COMPAT, DOS_DENY_ALL, DOS_DENY_WRITE, DOS_DENY_READ, DOS_DENY_NONE})
    for (uint8_t access : {DOS_READ, DOS_WRITE, DOS_READ_WRITE}) m.push_back(sharing | access);
  return m;
}

// The DOS share table: a row for the open that holds the file, a column for the one that
// follows (compatibility, deny all, deny write, deny read, deny none; each read, write, both).
const char *const dos_table[15] = {
    "yyynnnnnnnnnnnn", // compatibility, read
    "yyynnnnnnnnnnnn", // compatibility, write
    "yyynnnnnnnnnnnn", // compatibility, read and write
    "nnnnnnnnnnnnnnn", // deny all, read
    "nnnnnnnnnnnnnnn", // deny all, write
    "nnnnnnnnnnnnnnn", // deny all, read and write
    "nnnnnnynnnnnynn", // deny write, read
    "nnnnnnnnnynnynn", // deny write, write
    "nnnnnnnnnnnnynn", // deny write, read and write
    "nnnnnnnynnnnnyn", // deny read, read
    "nnnnnnnnnnynnyn", // deny read, write
    "nnnnnnnnnnnnnyn", // deny read, read and write
    "nnnnnnyyynnnyyy", // deny none, read
    "nnnnnnnnnyyyyyy", // deny none, write
    "nnnnnnnnnnnnyyy", // deny none, read and write
};

// What the single classic lock byte can say: 'r' read lock, 'w' write lock, '-' none. A
// read-only descriptor cannot take a write lock.
char classic_lock(uint8_t mode) {
  uint8_t access = mode & 3, sharing = mode & 0x70;
  char l = sharing == DOS_DENY_WRITE  ? 'r'
           : sharing == DOS_DENY_READ ? 'w'
           : sharing == DOS_DENY_ALL  ? (access == DOS_READ ? 'r' : 'w')
                                      : '-';
  return l == 'w' && access == DOS_READ ? '-' : l;
}

// An open after a holder, both on the classic byte only: a read lock refuses writers, a
// write lock readers, and a lock is not taken where another process's lock conflicts.
bool classic_allows(uint8_t held, uint8_t open) {
  char h = classic_lock(held), o = classic_lock(open);
  bool reads = (open & 3) != DOS_WRITE, writes = (open & 3) != DOS_READ;
  if ((h == 'r' && writes) || (h == 'w' && reads)) return false;
  return !((o == 'w' && h != '-') || (o == 'r' && h == 'w'));
}

struct convention {
  const char *name; // as dos-hold takes it
  unsigned unit;
  bool dos_rules; // follows the DOS share table; the classic byte has its own
};
const convention conventions[] = {
    {"quorbine", SHARE_UNIT_OFD, true},
    {"classic", SHARE_UNIT_CLASSIC, false},
    {"dosemu2", SHARE_UNIT_LOCKDIR, true},
};

struct Neighbours : ::testing::Test {
  scratch_dir dir;
  std::string lock_base; // dosemu2's base directory for this user, below the scratch tree

  void SetUp() override {
    lock_base = dir / ("locks/dosemu2_" + std::to_string(getuid()));
    make_dirs(lock_base);
    set_env("QUORBINE_LOCK_ROOT", dir / "locks");
    share_only(~0u); // asks anew which conventions are active
  }
  void TearDown() override {
    unset_env("QUORBINE_LOCK_ROOT");
    share_only(~0u);
  }

  // dos-hold holding path, limited to some conventions ("" for all of them).
  child *hold(const std::string &path, uint8_t mode, const std::string &which) {
    std::vector<std::string> args = {path, std::to_string(mode)};
    if (!which.empty()) args.push_back(which);
    return new child(built_program("dos-hold"), args, "", {{"QUORBINE_LOCK_ROOT", dir / "locks"}});
  }

  bool opens(const std::string &path, uint8_t mode) {
    int32_t h = dos_open(path.c_str(), mode);
    if (h >= 0) dos_close(int16_t(h));
    return h >= 0;
  }

  // Whatever is left in the lock directories: nothing once every holder is gone.
  std::vector<std::string> lock_entries() {
    std::vector<std::string> left;
    for (const char *sub : {"dosemu2_sh", "dosemu2_ex"})
      if (fs::exists(lock_base + "/" + sub))
        for (const auto &e : fs::recursive_directory_iterator(lock_base + "/" + sub))
          left.push_back(e.path().string());
    return left;
  }
};

} // namespace

// Every holder mode under one convention against every open that quorbine makes, which
// follows all of them; and quorbine holding against a neighbour that follows that one only.
TEST_F(Neighbours, EachConventionAgainstTheShareTable) {
  std::string f = dir / "LASTCALL.BBS";
  write_text(f, "x");
  std::vector<uint8_t> modes = all_modes();
  for (const convention &c : conventions) {
    for (size_t i = 0; i < modes.size(); i++) {
      child *holder = hold(f, modes[i], c.name);
      ASSERT_EQ(holder->read_some(), "y") << c.name;
      for (size_t j = 0; j < modes.size(); j++) {
        bool want = c.dos_rules ? dos_table[i][j] == 'y' : classic_allows(modes[i], modes[j]);
        EXPECT_EQ(opens(f, modes[j]), want)
            << c.name << " holds mode 0x" << std::hex << int(modes[i]) << ", quorbine opens 0x"
            << int(modes[j]);
      }
      delete holder;

      int32_t h = dos_open(f.c_str(), modes[i]);
      ASSERT_GE(h, 0);
      for (size_t j = 0; j < modes.size(); j++) {
        bool want = c.dos_rules ? dos_table[i][j] == 'y' : classic_allows(modes[i], modes[j]);
        child other(built_program("dos-hold"), {f, std::to_string(modes[j]), c.name}, "",
                    {{"QUORBINE_LOCK_ROOT", dir / "locks"}});
        EXPECT_EQ(other.read_some(), want ? "y" : "n")
            << "quorbine holds mode 0x" << std::hex << int(modes[i]) << ", " << c.name
            << " opens 0x" << int(modes[j]);
      }
      dos_close(int16_t(h));
    }
  }
  EXPECT_EQ(lock_entries(), std::vector<std::string>{});
}

// Between two copies of quorbine every convention takes part: the DOS table decides, and the
// classic byte adds what it cannot tell apart (two writers that deny reading).
TEST_F(Neighbours, TwoCopiesFollowingEveryConvention) {
  std::string f = dir / "INBOUND.HIS";
  write_text(f, "");
  std::vector<uint8_t> modes = all_modes();
  for (size_t i = 0; i < modes.size(); i++) {
    child *holder = hold(f, modes[i], "");
    ASSERT_EQ(holder->read_some(), "y");
    for (size_t j = 0; j < modes.size(); j++) {
      bool want = dos_table[i][j] == 'y' && classic_allows(modes[i], modes[j]);
      EXPECT_EQ(opens(f, modes[j]), want)
          << "holds 0x" << std::hex << int(modes[i]) << ", opens 0x" << int(modes[j]);
    }
    delete holder;
  }
}

// dosemu2 names a lock by the real path and the name's case on disk, whatever the DOS name
// and the path that led there.
TEST_F(Neighbours, LockNamesAreRealPathsInTheirCaseOnDisk) {
  make_dirs(dir / "real/ra");
  write_text(dir / "real/ra/lastcall.bbs", "x");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  std::string dos_name = dir.path() + "\\LINK\\RA\\LASTCALL.BBS";
  std::string real = fs::canonical(dir / "real/ra/lastcall.bbs").string();
  std::string lock = real;
  for (char &ch : lock)
    if (ch == '/') ch = '\\';

  child *holder = hold(dos_name, DOS_READ_WRITE | DOS_DENY_WRITE, "dosemu2");
  ASSERT_EQ(holder->read_some(), "y");
  for (const char *suffix : {"", ".noncompat", ".denyW", ".R", ".W"})
    EXPECT_TRUE(fs::is_directory(lock_base + "/dosemu2_sh/" + lock + suffix)) << suffix;
  EXPECT_FALSE(fs::exists(lock_base + "/dosemu2_sh/" + lock + ".denyR"));
  EXPECT_FALSE(opens(real, DOS_READ_WRITE | DOS_DENY_NONE));
  EXPECT_TRUE(opens(real, DOS_READ | DOS_DENY_NONE));
  delete holder;
  EXPECT_EQ(lock_entries(), std::vector<std::string>{});
}

// A holder killed with SIGKILL leaves its lock directories and LCK.. files behind, and its
// locks went with it: nothing is blocked, and the next claim there clears them away.
TEST_F(Neighbours, KilledHolderBlocksNothing) {
  std::string f = dir / "LASTCALL.QM";
  write_text(f, "x");
  {
    child holder(built_program("dos-hold"),
                 {f, std::to_string(DOS_READ_WRITE | DOS_DENY_ALL), "kill"}, "",
                 {{"QUORBINE_LOCK_ROOT", dir / "locks"}});
    ASSERT_EQ(holder.read_some(), "y");
    EXPECT_FALSE(opens(f, DOS_READ | DOS_DENY_NONE));
    EXPECT_EQ(holder.wait().code, 128 + SIGKILL); // its input ends: it kills itself
  }
  EXPECT_FALSE(lock_entries().empty()); // stale, as the kill left them
  for (uint8_t mode : all_modes()) EXPECT_TRUE(opens(f, mode)) << int(mode);
  EXPECT_EQ(lock_entries(), std::vector<std::string>{});
}

// The program itself, against a hand-over that dosemu2 would hold open.
TEST_F(Neighbours, HandOverRefusedWhileDosemu2HoldsTheHistory) {
  sample_tree t = make_tree(dir / "tree", {caller_spec{}});
  std::string his = t.qm_dir + "/INBOUND.HIS";
  write_text(his, "");
  child *holder = hold(his, DOS_READ_WRITE | DOS_DENY_WRITE, "dosemu2");
  ASSERT_EQ(holder->read_some(), "y");
  std::map<std::string, std::string> env = {
      {"RA", t.ra_dir}, {"QM", t.qm_dir}, {"QUORBINE_LOCK_ROOT", dir / "locks"}};
  run_result r = run_program(built_program("quorbine-faults"), {}, t.ra_dir, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Access denied"), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(his).empty());
  delete holder;
  r = run_program(built_program("quorbine-faults"), {}, t.ra_dir, env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_file(his).size(), 102u);
}
