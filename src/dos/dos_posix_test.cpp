// Tests of the DOS services on a POSIX host: names, read-only marks, the markers, searches,
// file-size limits, file systems.
#include "dos/dos.h"
#include "dos/host_posix.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

struct DosPosix : ::testing::Test {
  scratch_dir dir;
  void TearDown() override { unsetenv("DOSDRIVE_C"); }
};

} // namespace

TEST_F(DosPosix, BackslashesDrivesAndLetterCase) {
  make_dirs(dir / "bbs/data");
  write_text(dir / "bbs/data/lastcall.bbs", "x");
  std::string host;
  std::string dos = dir.path() + "\\BBS\\DATA\\LASTCALL.BBS";
  ASSERT_EQ(dos_host_path(dos.c_str(), &host), 0);
  EXPECT_EQ(host, dir / "bbs/data/lastcall.bbs");

  setenv("DOSDRIVE_C", dir.path().c_str(), 1);
  ASSERT_EQ(dos_host_path("c:\\Bbs/DATA\\lastcall.BBS", &host), 0);
  EXPECT_EQ(host, dir / "bbs/data/lastcall.bbs");
  ASSERT_EQ(dos_host_path("C:BBS\\NEW.TXT", &host), 0); // a new file keeps its spelling
  EXPECT_EQ(host, dir / "bbs/NEW.TXT");
  ASSERT_EQ(dos_host_path("C:", &host), 0);
  EXPECT_EQ(host, dir.path());
  EXPECT_EQ(dos_host_path("D:\\X", &host), -15); // drive not mapped
  EXPECT_EQ(dos_host_path("C:\\NOWHERE\\X", &host), -3);
}

TEST_F(DosPosix, DriveVariableInAnyLetterCase) {
  for (const char *var : {"DOSDRIVE_C", "dosdrive_c", "DosDrive_C", "DOSDRIVE_c"}) {
    setenv(var, dir.path().c_str(), 1);
    std::string host;
    for (const char *dos : {"C:\\X.DAT", "c:\\X.DAT"}) {
      EXPECT_EQ(dos_host_path(dos, &host), 0) << var << " " << dos;
      EXPECT_EQ(host, dir / "X.DAT") << var << " " << dos;
    }
    unsetenv(var);
  }
}

TEST_F(DosPosix, ExactSpellingThenLowerCaseThenFirstInByteOrder) {
  make_dirs(dir / "Mail");
  make_dirs(dir / "mail");
  make_dirs(dir / "MAIL");
  make_dirs(dir / "Inbox");
  make_dirs(dir / "INBOX");
  struct {
    const char *dos, *host;
  } cases[] = {
      {"\\Mail", "Mail"},   // as spelled
      {"\\mAiL", "mail"},   // all lower case, before "MAIL" in byte order
      {"\\iNbOx", "INBOX"}, // no lower-case one: the first in byte order
  };
  std::string host;
  for (const auto &c : cases) {
    ASSERT_EQ(dos_host_path((dir.path() + c.dos).c_str(), &host), 0) << c.dos;
    EXPECT_EQ(host, dir / c.host) << c.dos;
  }
  // Below a folded part, the exact spelling still wins.
  write_text(dir / "INBOX/file", "");
  write_text(dir / "INBOX/FILE", "");
  ASSERT_EQ(dos_host_path((dir.path() + "\\inBOX\\file").c_str(), &host), 0);
  EXPECT_EQ(host, dir / "INBOX/file");
}

TEST_F(DosPosix, ReadOnlyEvenForRoot) {
  std::string ro = dir / "ro.his";
  write_text(ro, "old");
  chmod(ro.c_str(), 0444);
  EXPECT_EQ(dos_open(ro.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE), -5);
  EXPECT_EQ(dos_create(ro.c_str(), 0), -5);
  EXPECT_EQ(to_string(read_file(ro)), "old");
  int32_t h = dos_open(ro.c_str(), DOS_READ | DOS_DENY_NONE);
  ASSERT_GE(h, 0);
  dos_close(int16_t(h));

  // Read-only when either the DOS attribute or the mode bits say so; a value that cannot be
  // read counts as none.
  std::string marked = dir / "marked.his";
  write_text(marked, "x");
  if (setxattr(marked.c_str(), "user.DOSATTRIB", "0x21", 4, 0) == 0) {
    EXPECT_EQ(dos_open(marked.c_str(), DOS_READ_WRITE), -5);
    setxattr(marked.c_str(), "user.DOSATTRIB", "0x20", 4, 0);
    chmod(marked.c_str(), 0444);
    EXPECT_EQ(dos_open(marked.c_str(), DOS_READ_WRITE), -5);
    chmod(marked.c_str(), 0644);
    setxattr(marked.c_str(), "user.DOSATTRIB", "bogus", 5, 0);
    h = dos_open(marked.c_str(), DOS_READ_WRITE);
    EXPECT_GE(h, 0);
    if (h >= 0) dos_close(int16_t(h));
  }
}

TEST_F(DosPosix, MarkersOfSeveralHolders) {
  std::string f = dir / "LASTCALL.QM";
  write_text(f, "");
  dos_holder reader(f, DOS_READ | DOS_DENY_NONE);
  ASSERT_TRUE(reader.held());
  int32_t h = dos_open(f.c_str(), DOS_READ | DOS_DENY_WRITE); // nobody writes yet
  ASSERT_GE(h, 0);
  dos_close(int16_t(h));
  dos_holder writer(f, DOS_WRITE | DOS_DENY_NONE);
  ASSERT_TRUE(writer.held());
  EXPECT_EQ(dos_open(f.c_str(), DOS_READ | DOS_DENY_WRITE), -32); // the writer's marker
  EXPECT_EQ(dos_open(f.c_str(), DOS_WRITE | DOS_DENY_READ), -32); // the reader's marker
  h = dos_open(f.c_str(), DOS_READ | DOS_DENY_NONE);
  EXPECT_GE(h, 0);
  if (h >= 0) dos_close(int16_t(h));
  dos_holder compat(f, DOS_READ_WRITE | DOS_SHARE_COMPAT);
  EXPECT_FALSE(compat.held()); // compatibility mode against the sharing modes
}

TEST_F(DosPosix, SearchesWithWildcardsAndMasks) {
  make_dirs(dir / "sub");
  write_text(dir / "b.his", "12345");
  write_text(dir / "A.HIS", "1");
  write_text(dir / ".hidden.his", "");
  write_text(dir / "c.txt", "");
  uint8_t f[DOS_FIND_SIZE], g[DOS_FIND_SIZE];
  std::string pattern = dir.path() + "\\*.HIS";
  ASSERT_EQ(dos_find_first(pattern.c_str(), 0, f), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(f + 30), "A.HIS");
  // A second search runs beside the first.
  ASSERT_EQ(dos_find_first((dir.path() + "\\*.*").c_str(), DOS_ATTR_DIRECTORY, g), 0);
  ASSERT_EQ(dos_find_next(f), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(f + 30), "B.HIS");
  EXPECT_EQ(f[26], 5);              // size
  EXPECT_EQ(dos_find_next(f), -18); // the hidden one is not found
  std::vector<std::string> all;
  do all.push_back(reinterpret_cast<char *>(g + 30));
  while (dos_find_next(g) == 0);
  EXPECT_EQ(all, (std::vector<std::string>{".", "..", "A.HIS", "B.HIS", "C.TXT", "SUB"}));
  EXPECT_EQ(dos_find_first((dir.path() + "\\sub").c_str(), 0, f), -18); // a directory
  EXPECT_EQ(dos_find_first((dir.path() + "\\none\\*.*").c_str(), 0, f), -3);
}

TEST_F(DosPosix, SearchFailuresTellPathFromNameFromHost) {
  write_text(dir / "file.txt", "");
  make_dirs(dir / "sub"); // not read before the faults below
  struct {
    const char *pattern;
    int32_t result;
  } cases[] = {
      {"none\\*.*", -3},     {"none\\X.DAT", -3}, // no such directory
      {"file.txt\\*.*", -3}, {"FILE.TXT\\X", -3}, // a file on the way
      {"*.ZZZ", -18},        {"NOPE.DAT", -18},   // readable, nothing matches
  };
  uint8_t f[DOS_FIND_SIZE];
  for (const auto &c : cases)
    EXPECT_EQ(dos_find_first((dir.path() + "\\" + c.pattern).c_str(), 0, f), c.result) << c.pattern;
  // A directory or a status that the host cannot read gives its error: EIO is 31, general
  // failure. The faults are planned in a child, which ends with the cases that failed.
  struct {
    const char *plan, *pattern;
  } faults[] = {{"dir:1+:5", "*.*"}, {"dir:1+:5", "sub\\Nope.Dat"}, {"stat:1+:5", "X.DAT"}};
  for (const auto &c : faults) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("QUORBINE_FAULT", c.plan, 1);
      dos_init();
      _exit(dos_find_first((dir.path() + "\\" + c.pattern).c_str(), 0, f) == -31 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.plan << " " << c.pattern;
  }
}

TEST_F(DosPosix, SearchGivesPackedLocalTimeOfLastWrite) {
  std::string f = dir / "LASTCALL.BBS";
  write_text(f, "");
  struct tm tm = {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 23;
  tm.tm_min = 58;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  set_mtime(f, mktime(&tm));
  uint8_t fd[DOS_FIND_SIZE];
  ASSERT_EQ(dos_find_first((dir.path() + "/lastcall.bbs").c_str(), 0, fd), 0);
  EXPECT_EQ(fd[22] | fd[23] << 8, (23 << 11) | (58 << 5) | 3);
  EXPECT_EQ(fd[24] | fd[25] << 8, (44 << 9) | (2 << 5) | 29);
  EXPECT_STREQ(reinterpret_cast<char *>(fd + 30), "LASTCALL.BBS");
  EXPECT_EQ(dos_find_next(fd), -18);
}

TEST_F(DosPosix, WriteOverFileSizeLimitComesBackShort) {
  std::string f = dir / "limited";
  pid_t pid = fork();
  if (pid == 0) {
    dos_init();
    struct rlimit rl = {100, 100};
    setrlimit(RLIMIT_FSIZE, &rl);
    int32_t h = dos_create(f.c_str(), 0);
    char buf[150] = {};
    int32_t a = dos_write(int16_t(h), buf, 80);
    int32_t b = dos_write(int16_t(h), buf, 50); // only 20 fit
    int32_t c = dos_write(int16_t(h), buf, 10); // none fit
    _exit(a == 80 && b == 20 && c == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(f).size(), 100u);
}

// The file system of a directory, against what coreutils' stat names it.
TEST_F(DosPosix, FileSystemOfADirectory) {
  std::string stat = find_program("stat");
  if (stat.empty()) GTEST_SKIP() << "no stat program (coreutils)";
  run_result r = run_program(stat, {"-f", "-c", "%T", dir.path()}, "", {});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string named = r.out.substr(0, r.out.find('\n'));
  const std::map<std::string, std::string> local = {{"ext2/ext3", "ext2/3/4"},
                                                    {"tmpfs", "tmpfs"},
                                                    {"xfs", "xfs"},
                                                    {"btrfs", "btrfs"},
                                                    {"overlayfs", "overlay"}};
  dos_fs_facts f;
  ASSERT_EQ(dos_file_system(dir.path().c_str(), &f), 0);
  auto it = local.find(named);
  if (it == local.end()) GTEST_SKIP() << "the scratch tree is on " << named << ", not tried";
  EXPECT_EQ(f.kind, it->second);
  EXPECT_FALSE(f.network);
  EXPECT_EQ(f.reach, 0);
  setenv("DOSDRIVE_C", dir.path().c_str(), 1);
  dos_fs_facts g;
  ASSERT_EQ(dos_file_system("C:\\", &g), 0); // a DOS name, through its drive
  EXPECT_EQ(g.kind, f.kind);
  EXPECT_EQ(dos_file_system("C:\\NO\\SUCH", &g), -3);
}

// Whether a file could be made, asked without making it; as an unprivileged user, since
// root may write into any directory.
TEST_F(DosPosix, CanCreateWithoutCreating) {
  make_dirs(dir / "open");
  make_dirs(dir / "shut");
  chmod((dir / "open").c_str(), 0777);
  chmod((dir / "shut").c_str(), 0555);
  write_text(dir / "file", "x");
  pid_t pid = fork();
  if (pid == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    int code = dos_can_create((dir / "open/NEW.TXT").c_str()) != 0    ? 1
               : dos_can_create((dir / "shut/NEW.TXT").c_str()) != -5 ? 2
               : dos_can_create((dir / "gone/NEW.TXT").c_str()) != -3 ? 3
               : dos_can_create((dir / "file/NEW.TXT").c_str()) != -3 ? 4
               : dos_can_create("Q:\\NEW.TXT") != -15                 ? 5
                                                                      : 0;
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "case " << WEXITSTATUS(status) << " (100: no nobody)";
  EXPECT_FALSE(file_exists(dir / "open/NEW.TXT"));
}

static volatile sig_atomic_t alarms = 0;
static void count_alarm(int) {
  alarms = alarms + 1;
}

// A console write bounded by a timer gives back the timer and the SIGALRM disposition that
// the program was started with (alarm survives exec), so that a time limit set by whoever
// started it still ends it.
TEST(HostPosix, BoundedConsoleWriteKeepsAnInheritedTimer) {
  struct sigaction counting = {}, before;
  counting.sa_handler = count_alarm;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &counting, &before), 0);
  alarms = 0;
  struct itimerval limit = {{0, 0}, {5, 0}}, now;
  ASSERT_EQ(setitimer(ITIMER_REAL, &limit, nullptr), 0);
  int wait = 2000;
  EXPECT_EQ(posix_host::sys_write_stdout_within("", 0, &wait), 0);
  EXPECT_GT(wait, 1000);
  ASSERT_EQ(getitimer(ITIMER_REAL, &now), 0);
  EXPECT_GT(now.it_value.tv_sec, 3) << "the inherited timer was not given back";
  struct sigaction after;
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, count_alarm);

  // One that runs out during the write still fires, at once after it.
  struct itimerval soon = {{0, 0}, {0, 20000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &soon, nullptr), 0);
  wait = 2000;
  posix_host::sys_write_stdout_within("", 0, &wait);
  for (int i = 0; i < 100 && alarms == 0; i++) usleep(10000);
  EXPECT_EQ(alarms, 1);
  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &before, nullptr);
}
