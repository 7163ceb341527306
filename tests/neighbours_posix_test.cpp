// Sharing files with the programs beside quorbine on a POSIX host, by each neighbour's own
// rules: stand-ins for dosemu2 and DOSBox-X written from their sources (tests/holders) hold
// and probe files against quorbine both ways; dosemu2's lock names, mutex and lock area; a
// holder killed with SIGKILL; DOS attributes from Samba and Wine; a copy under Wine.
#include "dos/dos.h"
#include "dos/share.h"
#include "fixtures.h"
#include "handover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

bool dos_allows(uint8_t held, uint8_t open) {
  return dos_table[(held >> 4) * 3 + (held & 3)][(open >> 4) * 3 + (open & 3)] == 'y';
}

bool denies_reading(uint8_t mode) {
  return (mode & 0x70) == DOS_DENY_ALL || (mode & 0x70) == DOS_DENY_READ;
}

// dosemu2 beside one holder (src/dosext/mfs/share.c:158-254 at commit 50ee2fd): the DOS
// table, and two exceptions for an open that only reads while the holder does not write: in
// compatibility mode beside a sharing mode that does not deny reading, and in a sharing mode
// that does not deny reading beside compatibility mode.
bool dosemu2_allows(uint8_t held, uint8_t open) {
  if (dos_allows(held, open)) return true;
  if ((open & 3) != DOS_READ || (held & 3) != DOS_READ) return false;
  if ((open & 0x70) == DOS_SHARE_COMPAT) return !denies_reading(held);
  return (held & 0x70) == DOS_SHARE_COMPAT && !denies_reading(open);
}

// DOSBox-X beside one holder (share(), src/dos/drive_local.cpp:1510-1566 at commit 33d74f1):
// the lock that the holder took on the byte at 0x100000000 ('r' read, 'w' write, '-' none)
// refuses the open or not.
char dosbox_lock(uint8_t mode) {
  uint8_t access = mode & 3;
  switch (mode & 0x70) {
  case DOS_DENY_WRITE:
    return access == DOS_WRITE ? '-' : 'r';
  case DOS_DENY_READ:
    return access == DOS_READ ? '-' : 'w';
  case DOS_DENY_ALL:
    return access == DOS_READ ? 'r' : 'w';
  default:
    return '-';
  }
}

bool dosbox_allows(uint8_t held, uint8_t open) {
  char lock = dosbox_lock(held);
  uint8_t access = open & 3, sharing = open & 0x70;
  if ((lock == 'r' && access != DOS_READ) || (lock == 'w' && access != DOS_WRITE)) return false;
  if (sharing == DOS_SHARE_COMPAT || sharing == DOS_DENY_WRITE) return lock != 'w';
  if (sharing == DOS_DENY_READ) return lock != 'r';
  return sharing != DOS_DENY_ALL || lock == '-';
}

const char *yes_no(bool b) {
  return b ? "y" : "n";
}

// dosemu2 with a drive at the host directory drive, opening a DOS path on it.
file_holder dosemu2(const std::string &drive, const std::string &dos_path, uint8_t mode) {
  return file_holder(built_program("dosemu2-hold"), {drive, dos_path, std::to_string(mode)});
}

// DOSBox-X opening a host file on a local drive.
file_holder dosbox(const std::string &path, uint8_t mode) {
  return file_holder(built_program("dosbox-hold"), {path, std::to_string(mode)});
}

// The lock name of a host path whose directories hold no links: the real path, "\" for "/".
std::string lock_name_of(const std::string &path) {
  std::string name = fs::canonical(path).string();
  for (char &c : name)
    if (c == '/') c = '\\';
  return name;
}

struct Neighbours : ::testing::Test {
  scratch_dir dir;
  std::string lock_base; // dosemu2's lock area for this user, below the scratch tree
  std::string saved_root;

  void SetUp() override {
    const char *r = std::getenv("QUORBINE_LOCK_ROOT");
    saved_root = r ? r : "";
    lock_base = dir / ("locks/dosemu2_" + std::to_string(getuid()));
    make_area(lock_base);
    set_env("QUORBINE_LOCK_ROOT", dir / "locks");
    share_only(~0u); // asks anew which conventions are active
  }
  void TearDown() override {
    if (saved_root.empty())
      unset_env("QUORBINE_LOCK_ROOT");
    else
      set_env("QUORBINE_LOCK_ROOT", saved_root);
    share_only(~0u);
  }

  // A lock area as the emulator makes it, whatever the umask.
  static void make_area(const std::string &path) {
    make_dirs(path);
    chmod(path.c_str(), 0755);
  }

  bool opens(const std::string &path, uint8_t mode) {
    int32_t h = dos_open(path.c_str(), mode);
    if (h >= 0) dos_close(int16_t(h));
    return h >= 0;
  }

  // Whatever is left in a lock area: nothing once every holder is gone.
  static std::vector<std::string> entries(const std::string &area) {
    std::vector<std::string> left;
    for (const auto &e : fs::recursive_directory_iterator(area)) left.push_back(e.path().string());
    return left;
  }
};

} // namespace

// Each neighbour holding every mode against every open that quorbine makes, and quorbine
// holding against the neighbour's probes; the expected cell is the neighbour's rule, which
// its stand-in also gives against itself.
TEST_F(Neighbours, EachNeighbourByItsOwnRules) {
  std::string f = dir / "LASTCALL.BBS";
  write_text(f, "x");
  struct neighbour {
    const char *name;
    std::function<file_holder(uint8_t)> hold;
    bool (*allows)(uint8_t held, uint8_t open);
  } neighbours[] = {
      {"dosemu2", [&](uint8_t m) { return dosemu2(dir.path(), "\\LASTCALL.BBS", m); },
       dosemu2_allows},
      {"DOSBox-X", [&](uint8_t m) { return dosbox(f, m); }, dosbox_allows},
  };
  for (const neighbour &n : neighbours)
    for (uint8_t held : all_modes()) {
      {
        file_holder holder = n.hold(held);
        ASSERT_EQ(holder.answer(), "y") << n.name;
        for (uint8_t open : all_modes()) {
          EXPECT_EQ(n.hold(open).answer(), yes_no(n.allows(held, open)))
              << n.name << " holds 0x" << std::hex << int(held) << ", " << n.name << " opens 0x"
              << int(open);
          EXPECT_EQ(opens(f, open), n.allows(held, open))
              << n.name << " holds 0x" << std::hex << int(held) << ", quorbine opens 0x"
              << int(open);
        }
      }
      int32_t h = dos_open(f.c_str(), held);
      ASSERT_GE(h, 0);
      for (uint8_t open : all_modes())
        EXPECT_EQ(n.hold(open).answer(), yes_no(n.allows(held, open)))
            << "quorbine holds 0x" << std::hex << int(held) << ", " << n.name << " opens 0x"
            << int(open);
      dos_close(int16_t(h));
    }
  EXPECT_EQ(entries(lock_base), std::vector<std::string>{});
}

// quorbine's own markers alone follow the DOS share table, both ways.
TEST_F(Neighbours, OwnMarkersFollowTheShareTable) {
  std::string f = dir / "LASTCALL.QM";
  write_text(f, "x");
  for (uint8_t held : all_modes()) {
    {
      dos_holder holder(f, held, "quorbine");
      ASSERT_EQ(holder.answer(), "y");
      for (uint8_t open : all_modes())
        EXPECT_EQ(opens(f, open), dos_allows(held, open))
            << "holds 0x" << std::hex << int(held) << ", opens 0x" << int(open);
    }
    int32_t h = dos_open(f.c_str(), held);
    ASSERT_GE(h, 0);
    for (uint8_t open : all_modes())
      EXPECT_EQ(dos_holder(f, open, "quorbine").answer(), yes_no(dos_allows(held, open)))
          << "quorbine holds 0x" << std::hex << int(held) << ", opens 0x" << int(open);
    dos_close(int16_t(h));
  }
}

// Between two copies of quorbine every convention takes part: an open passes where the DOS
// table and DOSBox-X's byte both let it (dosemu2's rules let in all that the table does).
TEST_F(Neighbours, TwoCopiesFollowingEveryConvention) {
  std::string f = dir / "INBOUND.HIS";
  write_text(f, "");
  for (uint8_t held : all_modes()) {
    dos_holder holder(f, held);
    ASSERT_EQ(holder.answer(), "y");
    for (uint8_t open : all_modes())
      EXPECT_EQ(opens(f, open), dos_allows(held, open) && dosbox_allows(held, open))
          << "holds 0x" << std::hex << int(held) << ", opens 0x" << int(open);
  }
}

// dosemu2 names a lock by the drive's directory with its links resolved, then each name as
// it finds it: a link below the drive's directory (C:\QM) keeps its own name, and a part that
// the directory answers to in lower case (as every name in a directory that folds letter
// case) is named in lower case, whatever its spelling on disk. quorbine meets the emulator
// there, both ways, by a DOS path and by a host path below DOSDRIVE_C.
TEST_F(Neighbours, LockNamesAsDosemu2MakesThem) {
  make_dirs(dir / "c/ra");
  make_dirs(dir / "elsewhere/QM");
  write_text(dir / "elsewhere/QM/INBOUND.HIS", "");
  write_text(dir / "c/ra/LASTCALL.BBS", "x");
  ASSERT_EQ(symlink((dir / "c").c_str(), (dir / "drive-c").c_str()), 0);
  ASSERT_EQ(symlink((dir / "elsewhere/QM").c_str(), (dir / "c/QM").c_str()), 0);
  ASSERT_EQ(symlink("LASTCALL.BBS", (dir / "c/ra/lastcall.bbs").c_str()), 0);
  std::string drive = dir / "drive-c";
  set_env("DOSDRIVE_C", drive);
  struct {
    const char *dos;    // as a DOS program names it
    std::string opened; // as quorbine is given it
  } cases[] = {
      {"\\QM\\INBOUND.HIS", "C:\\QM\\INBOUND.HIS"},
      {"\\QM\\INBOUND.HIS", drive + "/QM/INBOUND.HIS"},
      {"\\RA\\LASTCALL.BBS", "C:\\RA\\LASTCALL.BBS"},
  };
  for (const auto &c : cases) {
    {
      file_holder holder = dosemu2(drive, c.dos, DOS_READ_WRITE | DOS_DENY_WRITE);
      ASSERT_EQ(holder.answer(), "y") << c.dos;
      EXPECT_EQ(dos_open(c.opened.c_str(), DOS_READ_WRITE | DOS_DENY_NONE), -32) << c.opened;
      EXPECT_TRUE(opens(c.opened, DOS_READ | DOS_DENY_NONE)) << c.opened;
    }
    int32_t h = dos_open(c.opened.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE);
    ASSERT_GE(h, 0) << c.opened;
    EXPECT_EQ(dosemu2(drive, c.dos, DOS_READ_WRITE | DOS_DENY_NONE).answer(), "n") << c.opened;
    EXPECT_EQ(dosemu2(drive, c.dos, DOS_READ | DOS_DENY_NONE).answer(), "y") << c.opened;
    dos_close(int16_t(h));
  }
  unset_env("DOSDRIVE_C");
  EXPECT_EQ(entries(lock_base), std::vector<std::string>{});
}

// The hand-over beside a BBS node or mailer in dosemu2 that holds one of its files: as the
// emulator decides between its own programs, its read exceptions included.
TEST_F(Neighbours, HandOverBesideDosemu2) {
  struct {
    const char *file; // below the tree
    uint8_t opened;   // how quorbine opens it
    int refused;      // the exit code when it is refused
  } files[] = {
      {"RA/CONFIG.RA", DOS_READ | DOS_DENY_WRITE, 3},
      {"RA/LASTCALL.BBS", DOS_READ | DOS_DENY_NONE, 1},
      {"QM/INBOUND.HIS", DOS_READ_WRITE | DOS_DENY_WRITE, 1},
  };
  int n = 0;
  for (const auto &f : files)
    for (uint8_t held : {DOS_READ | DOS_SHARE_COMPAT, DOS_READ_WRITE | DOS_SHARE_COMPAT,
                         DOS_READ | DOS_DENY_NONE, DOS_READ_WRITE | DOS_DENY_WRITE}) {
      std::string root = dir / ("tree" + std::to_string(n++));
      sample_tree t = make_tree(root, {caller_spec{}});
      write_text(t.qm_dir + "/INBOUND.HIS", "");
      std::string dos = std::string("\\") + f.file;
      std::replace(dos.begin(), dos.end(), '/', '\\');
      file_holder holder = dosemu2(root, dos, held);
      ASSERT_EQ(holder.answer(), "y") << f.file;
      run_result r = run_program(built_program("quorbine-faults"), {}, t.ra_dir,
                                 {{"RA", t.ra_dir}, {"QM", t.qm_dir}});
      bool allowed = dosemu2_allows(held, f.opened);
      EXPECT_EQ(r.code, allowed ? 0 : f.refused)
          << f.file << " held in mode 0x" << std::hex << int(held) << ": " << r.out;
      EXPECT_EQ(read_file(t.qm_dir + "/INBOUND.HIS").size(), allowed ? 102u : 0u) << f.file;
    }
}

// A file that quorbine creates is held as an open for reading and writing that denies others
// writing, made new or emptied: neither emulator lets a writer in, readers as its rules say.
TEST_F(Neighbours, CreatedFilesDenyOtherWriters) {
  const uint8_t created = DOS_READ_WRITE | DOS_DENY_WRITE;
  std::string f = dir / "INBOUND.HIS";
  for (bool existing : {false, true}) {
    if (existing) write_text(f, "old");
    int32_t h = existing ? dos_create(f.c_str(), 0) : dos_create_new(f.c_str(), 0);
    ASSERT_GE(h, 0);
    for (uint8_t open : all_modes()) {
      EXPECT_EQ(dosemu2(dir.path(), "\\INBOUND.HIS", open).answer(),
                yes_no(dosemu2_allows(created, open)))
          << "dosemu2 opens 0x" << std::hex << int(open);
      EXPECT_EQ(dosbox(f, open).answer(), yes_no(dosbox_allows(created, open)))
          << "DOSBox-X opens 0x" << std::hex << int(open);
    }
    dos_close(int16_t(h));
    fs::remove(f);
  }
}

// dosemu2's mutex is exclusive: while quorbine tests and claims under it, no other process
// has it, not even shared. This test holds the lock directory of the marker that a reader in
// compatibility mode claims, so that quorbine's claim waits there, inside the mutex.
TEST_F(Neighbours, Dosemu2MutexIsExclusive) {
  std::string f = dir / "LASTCALL.BBS";
  write_text(f, "x");
  std::string name = lock_name_of(f);
  std::string marker = lock_base + "/dosemu2_sh/" + name + ".R";
  std::string mutex = lock_base + "/dosemu2_ex/" + name;
  make_dirs(marker);
  write_text(marker + "/held", "");
  int held = open(marker.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); // not the child's
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  child opener(built_program("dos-hold"), {f, std::to_string(DOS_READ | DOS_SHARE_COMPAT)}, "", {});
  bool inside = false; // a non-blocking exclusive lock on the mutex fails
  for (int i = 0; i < 10000 && !inside; i++) {
    int fd = open(mutex.c_str(), O_RDONLY | O_DIRECTORY);
    inside = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) close(fd);
    if (!inside) usleep(1000);
  }
  ASSERT_TRUE(inside) << "quorbine never held the mutex";
  int fd = open(mutex.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_NE(flock(fd, LOCK_SH | LOCK_NB), 0) << "a shared lock on the mutex beside quorbine's";
  close(fd);
  close(held); // lets quorbine's claim go on
  EXPECT_EQ(opener.read_some(), "y");
  opener.close_input();
  opener.wait();
  fs::remove_all(lock_base + "/dosemu2_sh");
}

// A lock area is followed only when nobody but its user can have made what it holds: a
// directory itself, owned by the user, writable by nobody else. A holder that denies all
// keeps quorbine out of the file only then, and only then does quorbine make locks there.
TEST_F(Neighbours, LockAreaFollowedOnlyWhenTrusted) {
  std::string f = dir / "LASTCALL.BBS";
  write_text(f, "x");
  std::string real_area = dir / "elsewhere/area";
  struct {
    const char *what;
    std::function<bool()> make; // false: cannot be made here
    bool followed;
  } cases[] = {
      {"made by its user",
       [&] {
         make_area(lock_base);
         return true;
       },
       true},
      {"a symbolic link to such a directory",
       [&] {
         make_area(real_area);
         return symlink(real_area.c_str(), lock_base.c_str()) == 0;
       },
       false},
      {"writable by its group",
       [&] {
         make_area(lock_base);
         return chmod(lock_base.c_str(), 0775) == 0;
       },
       false},
      {"writable by others",
       [&] {
         make_area(lock_base);
         return chmod(lock_base.c_str(), 0757) == 0;
       },
       false},
      {"owned by another user",
       [&] {
         make_area(lock_base);
         return getuid() == 0 && chown(lock_base.c_str(), 65534, 65534) == 0;
       },
       false},
  };
  for (const auto &c : cases) {
    fs::remove_all(lock_base);
    fs::remove_all(real_area);
    if (!c.make()) {
      std::printf("not tried: a lock area %s (needs root)\n", c.what);
      continue;
    }
    std::string area = fs::is_symlink(lock_base) ? real_area : lock_base;
    share_only(~0u);
    {
      file_holder holder = dosemu2(dir.path(), "\\LASTCALL.BBS", DOS_READ | DOS_DENY_ALL);
      ASSERT_EQ(holder.answer(), "y") << c.what;
      EXPECT_EQ(opens(f, DOS_READ | DOS_DENY_NONE), !c.followed) << c.what;
    }
    std::vector<std::string> before = entries(area);
    int32_t h = dos_open(f.c_str(), DOS_READ | DOS_DENY_NONE);
    ASSERT_GE(h, 0) << c.what;
    EXPECT_EQ(entries(area) != before, c.followed) << c.what;
    dos_close(int16_t(h));
  }
}

// A holder killed while it takes a lock leaves its temporary lock directory behind; such
// directories are collected when a run first finds the lock area, once nothing changed in
// them for a minute and the processes that made their LCK.. files are gone. Those of a live
// process, with a locked file, changed lately or of another kind stay.
TEST_F(Neighbours, StaleTemporariesCollected) {
  std::string f = dir / "LASTCALL.BBS";
  write_text(f, "x");
  {
    child killed(built_program("dos-hold"), {f, std::to_string(DOS_READ | DOS_DENY_NONE)}, "",
                 {{"QUORBINE_FAULT", "rename:1:kill"}});
    EXPECT_EQ(killed.wait().code, 128 + SIGKILL);
  }
  std::string from_kill; // the only entry of the area whose name starts with "\"
  for (const auto &e : fs::directory_iterator(lock_base))
    if (e.path().filename().string()[0] == '\\') from_kill = e.path().string();
  ASSERT_FALSE(from_kill.empty()) << "the killed holder's temporary directory";
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  time_t old = time(nullptr) - 120;
  // A temporary directory with one LCK.. file of the process pid.
  auto temporary = [&](const std::string &name, pid_t pid, bool is_old) {
    std::string d = lock_base + "/" + name;
    make_dirs(d);
    if (pid) write_text(d + "/LCK.." + std::to_string(pid) + "_a1B2c3", "");
    if (is_old) set_mtime(d, old);
    return d;
  };
  set_mtime(from_kill, old);
  std::string stale = temporary("\\x\\A.BBS.AAAAAA", gone, true);
  std::string empty = temporary("\\x\\B.BBS.BBBBBB", 0, true);
  std::string recent = temporary("\\x\\C.BBS.CCCCCC", gone, false);
  std::string alive = temporary("\\x\\D.BBS.DDDDDD", getpid(), true);
  std::string locked = temporary("\\x\\E.BBS.EEEEEE", gone, false);
  int fd =
      open((locked + "/LCK.." + std::to_string(gone) + "_a1B2c3").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  set_mtime(locked, old);
  std::string other = temporary("dosemu2_pshm_FFFFFF", gone, true);
  share_only(~0u);
  EXPECT_TRUE(opens(f, DOS_READ | DOS_DENY_NONE));
  for (const std::string &d : {from_kill, stale, empty}) EXPECT_FALSE(fs::exists(d)) << d;
  for (const std::string &d : {recent, alive, locked, other}) EXPECT_TRUE(fs::exists(d)) << d;
  close(fd);
}

// A holder killed with SIGKILL leaves its lock directories and LCK.. files behind, and its
// locks went with it: nothing is blocked, and the next claim there clears them away.
TEST_F(Neighbours, KilledHolderBlocksNothing) {
  std::string f = dir / "LASTCALL.QM";
  write_text(f, "x");
  {
    child holder(built_program("dos-hold"),
                 {f, std::to_string(DOS_READ_WRITE | DOS_DENY_ALL), "kill"}, "", {});
    ASSERT_EQ(holder.read_some(), "y");
    EXPECT_FALSE(opens(f, DOS_READ | DOS_DENY_NONE));
    EXPECT_EQ(holder.wait().code, 128 + SIGKILL); // its input ends: it kills itself
  }
  EXPECT_FALSE(entries(lock_base).empty()); // stale, as the kill left them
  for (uint8_t mode : all_modes()) EXPECT_TRUE(opens(f, mode)) << int(mode);
  EXPECT_EQ(entries(lock_base), std::vector<std::string>{});
}

// A classic lock belongs to the process and goes with any close of the file there: an open
// refused in this process, or failing a check after the host opened it, and a second
// handle's close, all leave the lock that the first handle took.
TEST_F(Neighbours, ClassicLockOutlivesOtherClosesInThisProcess) {
  std::string f = dir / "LASTCALL.BBS";
  write_text(f, "x");
  // A writer in DOSBox-X: "n" while the byte is locked for reading.
  auto writer = [&] { return dosbox(f, DOS_WRITE | DOS_DENY_NONE).answer(); };
  int32_t h = dos_open(f.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(writer(), "n");
  EXPECT_EQ(dos_open(f.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE), -32);
  EXPECT_EQ(writer(), "n");
  dos_close(int16_t(h));
  EXPECT_EQ(writer(), "y");

  h = dos_open(f.c_str(), DOS_READ | DOS_DENY_WRITE);
  ASSERT_GE(h, 0);
  int32_t second = dos_open(f.c_str(), DOS_READ | DOS_DENY_WRITE);
  ASSERT_GE(second, 0);
  dos_close(int16_t(second));
  EXPECT_EQ(writer(), "n");
  if (setxattr(f.c_str(), "user.DOSATTRIB", "0x21", 4, 0) == 0) {
    EXPECT_EQ(dos_open(f.c_str(), DOS_READ_WRITE | DOS_DENY_NONE), -5); // read-only
    setxattr(f.c_str(), "user.DOSATTRIB", "0x20", 4, 0);
    EXPECT_EQ(writer(), "n");
  }
  dos_close(int16_t(h));
  EXPECT_EQ(writer(), "y");
}

namespace {

// Wine's settings for a prefix of the build directory, quiet and without .NET or HTML engine.
std::map<std::string, std::string> wine_settings(const std::string &prefix) {
  return {{"WINEPREFIX", build_file(prefix)},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

std::string tail_of(const std::string &text) {
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

} // namespace

// smbd with a scratch configuration on a loopback port, a guest share on a scratch tree;
// smbclient marks the history file read-only and hidden over SMB, and Samba takes the
// attributes of its value also with their valid bit clear.
TEST_F(Neighbours, SambaMarksReadOnlyAndHidden) {
  std::string smbd = find_program("smbd"), smbclient = find_program("smbclient");
  if (smbd.empty() || smbclient.empty()) GTEST_SKIP() << "smbd or smbclient is not installed";
  std::string d = dir / "samba";
  for (const char *sub : {"private", "lock", "state", "cache", "run", "ncalrpc", "share"})
    make_dirs(d + "/" + sub);
  sample_tree t = make_tree(d + "/share/bbs", {caller_spec{}});
  std::string his = t.qm_dir + "/INBOUND.HIS";
  write_text(his, "");
  std::string user = std::getenv("USER") && *std::getenv("USER") ? std::getenv("USER") : "root";
  if (getuid() == 0) user = "root";
  int port = 20000 + int(getpid() % 20000);
  std::string conf = d + "/smb.conf";
  write_text(conf, "[global]\n"
                   "netbios name = QUORBINETEST\n"
                   "smb ports = " +
                       std::to_string(port) +
                       "\n"
                       "interfaces = 127.0.0.1\nbind interfaces only = yes\n"
                       "private dir = " +
                       d + "/private\nlock directory = " + d +
                       "/lock\n"
                       "state directory = " +
                       d + "/state\ncache directory = " + d +
                       "/cache\n"
                       "pid directory = " +
                       d + "/run\nncalrpc dir = " + d +
                       "/ncalrpc\n"
                       "log file = " +
                       d +
                       "/log\nserver role = standalone server\n"
                       "map to guest = Bad User\nguest account = " +
                       user +
                       "\n"
                       "load printers = no\nprintcap name = /dev/null\ndisable spoolss = yes\n"
                       "[share]\npath = " +
                       d +
                       "/share\nguest ok = yes\nguest only = yes\n"
                       "read only = no\n");
  child server(smbd, {"--foreground", "-s", conf}, d, {});
  auto client = [&](const std::string &cmd) {
    return run_program(
        smbclient, {"-N", "-s", conf, "-p", std::to_string(port), "//127.0.0.1/share", "-c", cmd},
        d, {});
  };
  run_result ready;
  for (int i = 0; i < 50 && (ready = client("ls")).code != 0; i++) usleep(200000);
  auto stop = [&] {
    std::string pid = to_string(read_file(d + "/run/smbd.pid"));
    if (std::atoi(pid.c_str()) > 0) kill(std::atoi(pid.c_str()), SIGTERM);
  };
  if (ready.code != 0) {
    stop();
    std::string log = tail_of(to_string(read_file(d + "/log")) + server.wait().out);
    GTEST_SKIP() << "smbd did not start on 127.0.0.1:" << port << ": " << tail_of(ready.out) << log;
  }
  run_result mark = client("cd bbs/QM; setmode INBOUND.HIS +rh; allinfo INBOUND.HIS");
  // The same value with the valid bit of its attributes clear, on another file: Samba still
  // takes the attributes from it.
  std::string copy = t.qm_dir + "/LASTCALL.QM";
  write_text(copy, "");
  uint8_t blob[256];
  ssize_t n = getxattr(his.c_str(), "user.DOSATTRIB", blob, sizeof blob);
  bool binary = n >= 12 && blob[0] == 0 && blob[2] >= 3 && blob[3] == 0; // text "", version
  if (binary) blob[8] &= 0xFE; // the valid bits follow the version, level and padding
  bool copied = binary && setxattr(copy.c_str(), "user.DOSATTRIB", blob, size_t(n), 0) == 0;
  run_result unflagged = client("cd bbs/QM; allinfo LASTCALL.QM");
  stop();
  server.wait();
  ASSERT_EQ(mark.code, 0) << mark.out;
  EXPECT_NE(mark.out.find("attributes: RH"), std::string::npos) << mark.out;
  ASSERT_TRUE(copied) << "Samba's value of INBOUND.HIS is not the binary form, " << n << " bytes";
  EXPECT_NE(unflagged.out.find("attributes: RH"), std::string::npos) << unflagged.out;

  // What the hand-over and a search make of it: read-only and hidden, mode bits unchanged.
  struct stat st;
  ASSERT_EQ(stat(his.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_EQ(dos_open(his.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE), -5);
  uint8_t find[DOS_FIND_SIZE];
  std::string pattern = t.qm_dir + "/*.HIS";
  EXPECT_EQ(dos_find_first(pattern.c_str(), 0, find), -18);
  ASSERT_EQ(dos_find_first(pattern.c_str(), DOS_ATTR_HIDDEN, find), 0);
  EXPECT_EQ(find[21] & 0x07, DOS_ATTR_READONLY | DOS_ATTR_HIDDEN);
  EXPECT_EQ(dos_open(copy.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE), -5);
  ASSERT_EQ(dos_find_first(copy.c_str(), DOS_ATTR_HIDDEN, find), 0);
  EXPECT_EQ(find[21] & 0x07, DOS_ATTR_READONLY | DOS_ATTR_HIDDEN);
  run_result r = run_program(built_program("quorbine-faults"), {}, t.ra_dir,
                             {{"RA", t.ra_dir}, {"QM", t.qm_dir}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Access denied"), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(his).empty());
}

// Wine's own attrib command on the Linux files, through its drive Z:.
TEST_F(Neighbours, WineMarksReadOnlyAndHidden) {
  std::string wine = find_program("wine");
  if (wine.empty()) GTEST_SKIP() << "wine is not installed";
  std::string file = dir / "CALLS.TXT";
  write_text(file, "x");
  std::string dos = "Z:" + file;
  for (char &c : dos)
    if (c == '/') c = '\\';
  // One prefix beside the test programs, made on first use.
  std::map<std::string, std::string> env = wine_settings("wine-prefix");
  // Without a time limit: the first run makes the prefix, which may take minutes.
  auto attrib = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "attrib");
    return run_program(wine, args, dir.path(), env, 0, 0);
  };
  run_result r = attrib({"+r", "+h", dos});
  if (r.code != 0) { // a prefix left half made is made anew
    fs::remove_all(env["WINEPREFIX"]);
    r = attrib({"+r", "+h", dos});
  }
  if (r.code != 0) GTEST_SKIP() << "wine attrib did not run: " << r.code << " " << tail_of(r.err);
  // Wine 8.0's attrib applies only the last of several flags in one call.
  attrib({"+r", dos});
  r = attrib({dos});
  ASSERT_NE(r.out.find("HR"), std::string::npos) << "Wine's own view: " << r.out;

  EXPECT_EQ(dos_open(file.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE), -5);
  uint8_t find[DOS_FIND_SIZE];
  EXPECT_EQ(dos_find_first(file.c_str(), 0, find), -18);
  ASSERT_EQ(dos_find_first(file.c_str(), DOS_ATTR_HIDDEN, find), 0);
  EXPECT_EQ(find[21] & 0x07, DOS_ATTR_READONLY | DOS_ATTR_HIDDEN);
}

// A node's copy under Wine and another node's native copy on one BBS, started together round
// after round, the Wine copy first by a varying head start so that their runs overlap. The
// journal's lock is a lock of its first byte; Wine's server takes a Windows program's lock
// on a file as a POSIX lock on the host file too (server/fd.c, set_unix_lock), so the two
// exclude each other and each caller reaches one history and the text file once.
TEST_F(Neighbours, CopiesUnderWineAndNativeHandEachCallerOverOnce) {
  const char *exe = std::getenv("QUORBINE_WINDOWS_EXE");
  if (!exe || !*exe)
    GTEST_SKIP() << "QUORBINE_WINDOWS_EXE names no quorbine.exe (scripts/test-windows sets it)";
  std::string wine = find_program("wine");
  if (wine.empty()) GTEST_SKIP() << "wine is not installed";
  std::map<std::string, std::string> wine_env = wine_settings("wine-prefix-copies");
  sample_tree t = make_tree(dir / "bbs", {caller_spec{}});
  auto env_of = [&](const char *task) {
    std::map<std::string, std::string> e = wine_env;
    e.insert({{"RA", t.ra_dir}, {"QM", t.qm_dir}, {"TASK", task}});
    return e;
  };
  const std::vector<std::string> args = {"/textfile=CALLERS.TXT"};
  // One server for all rounds and for this prefix alone, as a system that runs Wine all day
  // has: a server that ends with its last program and starts anew each round takes seconds
  // to come up, so the copies would never meet. The server and the programs it starts for
  // the prefix go on beside the test: their output goes away, or they would hold its pipes.
  make_dirs(wine_env["WINEPREFIX"]);
  auto tool = [&](const std::string &command) {
    run_program("/bin/sh", {"-c", "exec " + command + " </dev/null >/dev/null 2>&1"}, t.root,
                wine_env, 0, 0);
  };
  tool("wineserver -p");
  struct ender {
    std::function<void()> f;
    ~ender() { f(); }
  } end_server{[&] { tool("wineserver -k"); }};
  tool("wineboot --init"); // makes the prefix the first time, which may take minutes
  run_result first = run_program(wine, {exe, args[0]}, t.root, env_of("2"));
  if (first.code != 0)
    GTEST_SKIP() << "quorbine.exe did not run under Wine: " << first.code << " "
                 << tail_of(first.out + first.err);
  const int rounds = 30;
  std::vector<std::string> callers;
  for (int r = 0; r < rounds; r++) {
    callers.push_back("Caller " + std::to_string(r));
    add_callers(t.ra_dir + "/LASTCALL.BBS", {callers.back()});
    child under_wine(wine, {exe, args[0]}, t.root, env_of("2"));
    under_wine.close_input();
    dos_wait(uint32_t(40000 + 7000 * (r % 20))); // Wine takes some 100 ms to start it
    run_result native = run_program(QUORBINE_EXE, args, t.root, env_of("1"));
    run_result other = under_wine.wait();
    EXPECT_EQ(native.code, 0) << native.out;
    EXPECT_EQ(other.code, 0) << other.out;
  }
  std::vector<std::string> names = history_names(read_file(t.qm_dir + "/INB1.HIS"));
  std::vector<std::string> two = history_names(read_file(t.qm_dir + "/INB2.HIS"));
  names.insert(names.end(), two.begin(), two.end());
  std::string text = to_string(read_file(t.root + "/CALLERS.TXT"));
  auto lines_of = [&](const std::string &c) {
    int n = 0;
    for (size_t at = text.find(c + ","); at != std::string::npos; at = text.find(c + ",", at + 1))
      n++;
    return n;
  };
  for (const auto &c : callers) {
    EXPECT_EQ(std::count(names.begin(), names.end(), c), 1) << c;
    EXPECT_EQ(lines_of(c), 1) << c;
  }
  EXPECT_EQ(names.size(), size_t(rounds) + 1) << "the first caller and one record each";
  std::printf("native copy %zu callers, copy under Wine %zu\n", names.size() - two.size(),
              two.size());
}
