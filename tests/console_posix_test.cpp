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

namespace {

// The first control in a console's bytes that only the program's own texts may hold (the
// banner's 0x10, tab, and the line ends of DOS's form), or of a C1 control in UTF-8; "" when
// there is none.
std::string raw_control(const std::string &out) {
  for (size_t i = 0; i < out.size(); i++) {
    auto c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x10) || c == 0x7F)
      return "byte " + std::to_string(c) + " at " + std::to_string(i);
    if (c == 0xC2 && i + 1 < out.size() && (static_cast<unsigned char>(out[i + 1]) & 0xE0) == 0x80)
      return "C1 control at " + std::to_string(i);
  }
  return "";
}

// A run's standard output as the systemd journal gets it: the host's text, through
// JOURNAL_STREAM naming the file that standard output is.
run_result run_for_journal(const std::vector<std::string> &args, const std::string &cwd,
                           std::map<std::string, std::string> env, const std::string &exe) {
  std::string out = cwd + "/journal-stream.txt";
  write_file(out, {});
  env["JOURNAL_STREAM"] = device_and_inode(out);
  if (env["JOURNAL_STREAM"].empty()) return {};
  std::vector<std::string> a = {"-c", "exec \"$0\" \"$@\" >\"$OUT\"", exe};
  a.insert(a.end(), args.begin(), args.end());
  env["OUT"] = out;
  run_result r = run_program("/bin/sh", a, cwd, env);
  r.out = to_string(read_file(out));
  std::remove(out.c_str());
  return r;
}

} // namespace

// Texts that anybody who writes a record, the configuration or the environment chooses reach
// no console raw: C0 controls and the C1 controls of UTF-8 (0xC2 0x9B is CSI, and the CP437
// bytes of a box corner and a cent sign) are escaped as \xNN, on a pipe (DOS's bytes), a
// terminal and the systemd journal (the host's text), and in quorbine-inspect's check, as
// text and as JSON. The pipe's bytes are exact: escaped names, and DOS's bytes otherwise.
TEST_F(Handover, NoRawControlReachesAConsole) {
  const std::string evil = "a\x1B[2J\x07\xC2\x9B"
                           "2J\xC2\x9D"
                           "0;x\x07";
  const std::string shown = "a\\x1B[2J\\x07\\xC2\\x9B2J\\xC2\\x9D0;x\\x07";
  struct {
    const char *what;
    std::function<void(Handover &)> make;
    int code;
    std::string pipe; // %D: the scratch directory
  } cases[] = {
      {"a caller's name",
       [&](Handover &h) {
         caller_spec c = h.caller;
         c.name = "Eve" + evil;
         write_file(h.lastcall_bbs(), lastcall_file({caller_spec{}, c}));
         set_mtime(h.lastcall_bbs(), time(nullptr) - 60);
       },
       0, banner + added_line("Eve" + shown, "INBOUND.HIS")},
      {"the BBS directory of CONFIG.RA",
       [&](Handover &h) {
         write_file(h.tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, h.dir / ("R" + evil)));
       },
       1,
       banner + "Unable to open '%D/R" + shown +
           "\\LASTCALL.BBS' : No such file or directory\r\r\n"},
      {"the mailer directory of SETUP.QM",
       [&](Handover &h) {
         write_file(h.tree.qm_dir + "/SETUP.QM", make_qm_ctl(h.dir / ("Q" + evil + "/")));
       },
       1,
       banner + "Unable to create '%D/Q" + shown +
           "/INBOUND.HIS' : No such file or directory\r\r\n"},
  };
  for (const auto &c : cases) {
    SetUp();
    c.make(*this);
    std::string pipe = c.pipe;
    for (size_t at; (at = pipe.find("%D")) != std::string::npos;) pipe.replace(at, 2, dir.path());
    for (int form = 0; form < 4; form++) {
      std::remove(stamp().c_str());
      std::remove(qm("INBOUND.HIS").c_str());
      const char *as[] = {"a pipe", "a terminal", "the systemd journal", "inspect --check"};
      run_result r = form == 0   ? run()
                     : form == 1 ? run_on_terminal({}, dir.path(), env)
                     : form == 2 ? run_for_journal({}, dir.path(), env, QUORBINE_EXE)
                                 : run_program(QUORBINE_INSPECT_EXE, {"--check"}, dir.path(), env);
      EXPECT_EQ(r.code, c.code) << c.what << " on " << as[form] << "\n" << r.out;
      EXPECT_EQ(raw_control(r.out), "") << c.what << " on " << as[form] << "\n" << r.out;
      if (form == 0) {
        EXPECT_EQ(r.out, pipe) << c.what;
      } else {
        EXPECT_NE(r.out.find(shown), std::string::npos) << c.what << "\n" << r.out;
      }
    }
    run_result j = run_program(QUORBINE_INSPECT_EXE, {"--check", "--json"}, dir.path(), env);
    EXPECT_EQ(raw_control(j.out), "") << c.what << " as JSON\n" << j.out;
    EXPECT_EQ(j.out.find("\xC2\x9B"), std::string::npos) << c.what;
  }
}

// A standard output that takes the banner and then nothing more (a pipe with room for the
// banner only, whose reader never reads) holds no run: the console is given up after a short
// wait, every hand-over finishes under the lock, the exit code is the hand-over's, and a
// second copy that waits for the lock meanwhile is not refused. The bound is generous: the
// run must end within 60 s (it waits about 2 s), where before it never ended.
TEST_F(Handover, StalledConsoleHoldsNoRun) {
  ASSERT_EQ(run().code, 0);
  std::vector<std::string> names;
  for (int i = 0; i < 30; i++) names.push_back("Caller " + std::to_string(i)); // two hand-overs
  add_callers(lastcall_bbs(), names);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  int room = fcntl(fds[1], F_GETPIPE_SZ);
  std::string fill(size_t(room) - banner.size(), 'x'); // one write, which the banner joins
  ASSERT_EQ(write(fds[1], fill.data(), fill.size()), ssize_t(fill.size()));
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(null, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    for (const char *v : {"RA", "QM", "TASK", "DOSDRIVE_C", "JOURNAL_STREAM"}) unsetenv(v);
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::string exe = QUORBINE_EXE;
    char *argv[] = {exe.data(), nullptr};
    execv(exe.c_str(), argv);
    _exit(127);
  }
  close(fds[1]);
  // Once the first hand-over is written, its console line waits, the lock held.
  for (int i = 0; i < 1000 && read_file(qm("INBOUND.HIS")).size() <= 102; i++) dos_wait(10000);
  run_result second = run();
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_EQ(second.out, nothing_new);
  int status = 0, waited_ms = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && waited_ms < 60000) {
    dos_wait(10000);
    waited_ms += 10;
  }
  if (waited_ms >= 60000) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the run was still held by its console after 60 s";
  }
  std::printf("the run with a stalled console ended after %d ms\n", waited_ms);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> expected = {"John Doe"};
  expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(history_names(read_file(qm("INBOUND.HIS"))), expected) << "each caller once";
  EXPECT_TRUE(read_file(journal()).empty());
  EXPECT_EQ(run().out, nothing_new);
  // The console got the banner whole, then at most a part of the first caller's line.
  std::string got(size_t(room), '\0');
  ssize_t n = read(fds[0], got.data(), got.size());
  close(fds[0]);
  ASSERT_GE(n, ssize_t(room));
  EXPECT_EQ(got.substr(fill.size()), banner);
}
