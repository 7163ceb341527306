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
  bool dos_rules;   // follows the DOS share table; the classic byte has its own
};
const convention conventions[] = {{"quorbine", true}, {"classic", false}, {"dosemu2", true}};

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
    auto allowed = [&](size_t i, size_t j) {
      return c.dos_rules ? dos_table[i][j] == 'y' : classic_allows(modes[i], modes[j]);
    };
    for (size_t i = 0; i < modes.size(); i++) {
      {
        dos_holder holder(f, modes[i], c.name);
        ASSERT_EQ(holder.answer(), "y") << c.name;
        for (size_t j = 0; j < modes.size(); j++)
          EXPECT_EQ(opens(f, modes[j]), allowed(i, j))
              << c.name << " holds mode 0x" << std::hex << int(modes[i]) << ", quorbine opens 0x"
              << int(modes[j]);
      }

      int32_t h = dos_open(f.c_str(), modes[i]);
      ASSERT_GE(h, 0);
      for (size_t j = 0; j < modes.size(); j++)
        EXPECT_EQ(dos_holder(f, modes[j], c.name).answer(), allowed(i, j) ? "y" : "n")
            << "quorbine holds mode 0x" << std::hex << int(modes[i]) << ", " << c.name
            << " opens 0x" << int(modes[j]);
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
    dos_holder holder(f, modes[i]);
    ASSERT_EQ(holder.answer(), "y");
    for (size_t j = 0; j < modes.size(); j++) {
      bool want = dos_table[i][j] == 'y' && classic_allows(modes[i], modes[j]);
      EXPECT_EQ(opens(f, modes[j]), want)
          << "holds 0x" << std::hex << int(modes[i]) << ", opens 0x" << int(modes[j]);
    }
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

  {
    dos_holder holder(dos_name, DOS_READ_WRITE | DOS_DENY_WRITE, "dosemu2");
    ASSERT_EQ(holder.answer(), "y");
    for (const char *suffix : {"", ".noncompat", ".denyW", ".R", ".W"})
      EXPECT_TRUE(fs::is_directory(lock_base + "/dosemu2_sh/" + lock + suffix)) << suffix;
    EXPECT_FALSE(fs::exists(lock_base + "/dosemu2_sh/" + lock + ".denyR"));
    EXPECT_FALSE(opens(real, DOS_READ_WRITE | DOS_DENY_NONE));
    EXPECT_TRUE(opens(real, DOS_READ | DOS_DENY_NONE));
  }
  EXPECT_EQ(lock_entries(), std::vector<std::string>{});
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
  EXPECT_FALSE(lock_entries().empty()); // stale, as the kill left them
  for (uint8_t mode : all_modes()) EXPECT_TRUE(opens(f, mode)) << int(mode);
  EXPECT_EQ(lock_entries(), std::vector<std::string>{});
}

// A classic lock belongs to the process and goes with any close of the file there: an open
// refused in this process, or failing a check after the host opened it, and a second
// handle's close, all leave the lock that the first handle took.
TEST_F(Neighbours, ClassicLockOutlivesOtherClosesInThisProcess) {
  std::string f = dir / "LASTCALL.BBS";
  write_text(f, "x");
  // A writer that follows the classic byte only: "n" while the byte is locked.
  auto writer = [&] { return dos_holder(f, DOS_WRITE | DOS_DENY_NONE, "classic").answer(); };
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

// The program itself, against a hand-over that dosemu2 would hold open.
TEST_F(Neighbours, HandOverRefusedWhileDosemu2HoldsTheHistory) {
  sample_tree t = make_tree(dir / "tree", {caller_spec{}});
  std::string his = t.qm_dir + "/INBOUND.HIS";
  write_text(his, "");
  std::map<std::string, std::string> env = {{"RA", t.ra_dir}, {"QM", t.qm_dir}};
  run_result r;
  {
    dos_holder holder(his, DOS_READ_WRITE | DOS_DENY_WRITE, "dosemu2");
    ASSERT_EQ(holder.answer(), "y");
    r = run_program(built_program("quorbine-faults"), {}, t.ra_dir, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Access denied"), std::string::npos) << r.out;
    EXPECT_TRUE(read_file(his).empty());
  }
  r = run_program(built_program("quorbine-faults"), {}, t.ra_dir, env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_file(his).size(), 102u);
}

namespace {

std::string tail_of(const std::string &text) {
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

} // namespace

// smbd with a scratch configuration on a loopback port, a guest share on a scratch tree;
// smbclient marks the history file read-only and hidden over SMB.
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
  stop();
  server.wait();
  ASSERT_EQ(mark.code, 0) << mark.out;
  EXPECT_NE(mark.out.find("attributes: RH"), std::string::npos) << mark.out;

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
  run_result r =
      run_program(built_program("quorbine"), {}, t.ra_dir, {{"RA", t.ra_dir}, {"QM", t.qm_dir}});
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
  std::map<std::string, std::string> env = {{"WINEPREFIX", built_program("wine-prefix")},
                                            {"WINEDEBUG", "-all"},
                                            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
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
