// End-to-end tests of the console's two forms: a terminal or the systemd journal reads the
// host's text, a file or a pipe gets DOS's bytes.
#include "handover.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::string host_banner =
    "QUORBINE " QUORBINE_VERSION " - RA user ==\xE2\x96\xBA QM's inbound history\n\n";

// Runs the program with its standard output on a terminal: the slave side of a
// pseudo-terminal in raw mode, so that the bytes arrive as the program wrote them.
run_result run_on_terminal(const std::vector<std::string> &args, const std::string &cwd,
                           const std::map<std::string, std::string> &env) {
  run_result r;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  struct termios t;
  if (slave < 0 || tcgetattr(slave, &t) != 0) return r;
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const char *v : {"RA", "QM", "TASK", "DOSDRIVE_C", "JOURNAL_STREAM"}) unsetenv(v);
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::string exe = QUORBINE_EXE;
    std::vector<char *> argv = {exe.data()};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0)
      r.out.append(buf, size_t(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break; // EIO once the program has closed the terminal
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string device_and_inode(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

} // namespace

TEST_F(Handover, TerminalGetsTheHostsText) {
  caller_spec c;
  c.name = "J\x81rgen M\x81ller"; // code page 437
  c.logon = "23:40";
  c.logoff = "00:00";
  write_file(lastcall_bbs(), lastcall_file({c}));
  set_mtime(lastcall_bbs(), time(nullptr) - 60);
  run_result r = run_on_terminal({}, dir.path(), env);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, host_banner + "Added user 'J\xC3\xBCrgen M\xC3\xBCller' to INBOUND.HIS\n");
  EXPECT_EQ(read_file(qm("INBOUND.HIS"))[30], 0x81); // the record keeps the BBS's bytes

  r = run_on_terminal({"/bogus"}, dir.path(), env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.substr(0, host_banner.size() + 8), host_banner + "\nusage:\n");
}

TEST_F(Handover, JournalStreamGetsTheHostsTextOnlyWhenItIsStandardOutput) {
  std::string out = dir / "out.txt", other = dir / "other.txt";
  write_text(out, "");
  write_text(other, "");
  struct {
    std::string journal_stream, bytes;
  } cases[] = {
      {device_and_inode(out), host_banner + "No new user information in LASTCALL.BBS\n"},
      {device_and_inode(other), nothing_new}, // the journal is some other stream
      {"", nothing_new},
      {device_and_inode(out) + "x", nothing_new},
  };
  ASSERT_EQ(run().code, 0);
  for (const auto &c : cases) {
    auto e = env;
    e["JOURNAL_STREAM"] = c.journal_stream;
    run_result r =
        run_program("/bin/sh", {"-c", "exec \"$0\" >\"$1\"", QUORBINE_EXE, out}, dir.path(), e);
    EXPECT_EQ(r.code, 0) << c.journal_stream;
    EXPECT_EQ(to_string(read_file(out)), c.bytes) << c.journal_stream;
  }
}
