// Tests of what is installed beside the programs: the manual pages, the places filled in for
// the prefix installed to, the systemd units and the shell watcher, each run by its real
// neighbour (groff, cmake --install, systemd-analyze, strace, inotifywait).
#include "handover.h"

#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Sleeps until just after the next even second: every write of a burst made then falls in
// one two-second step of the DOS clock, and the step differs from any earlier write's.
void sleep_to_next_dos_step() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long ms = (2 - now.tv_sec % 2) * 1000 - now.tv_nsec / 1000000 + 20;
  usleep(useconds_t(ms * 1000));
}

// This build installed with cmake --install at a prefix, below DESTDIR when one is given.
run_result install_build(const std::string &prefix, const std::string &destdir = "") {
  std::string build = build_file("");
  std::map<std::string, std::string> env;
  if (!destdir.empty()) env["DESTDIR"] = destdir;
  return run_program(CMAKE_PROGRAM, {"--install", build, "--prefix", prefix}, build, env);
}

// An installed text, a manual page uncompressed.
std::string installed_text(const std::string &path) {
  if (path.size() < 3 || path.substr(path.size() - 3) != ".gz") return to_string(read_file(path));
  return run_program(find_program("gzip"), {"-dc", path}, "/", {}).out;
}

// The drop-ins with which a site names node1's user, directory, trees and LASTCALL.BBS, as
// quorbine(1) shows them, for the tree at root.
void write_site_dropins(const std::string &dir, const std::string &root) {
  make_dirs(dir + "/quorbine@.service.d");
  make_dirs(dir + "/quorbine@.path.d");
  write_text(dir + "/quorbine@.service.d/site.conf",
             "[Service]\nUser=bbs\nGroup=bbs\nWorkingDirectory=" + root +
                 "\nReadWritePaths=" + root + "\n");
  write_text(dir + "/quorbine@.path.d/site.conf",
             "[Path]\nPathModified=" + root + "/RA/LASTCALL.BBS\n");
}

// systemd-analyze with units looked up first in the given directories, run in an empty
// directory (it looks in the current one too).
run_result analyze(const std::vector<std::string> &args, const std::string &unit_path,
                   const std::string &man_path, const std::string &empty_dir) {
  make_dirs(empty_dir);
  return run_program(find_program("systemd-analyze"), args, empty_dir,
                     {{"SYSTEMD_UNIT_PATH", unit_path + ":"}, {"MANPATH", man_path}});
}

} // namespace

TEST(ManualPages, RenderWithoutWarnings) {
  std::string groff = find_program("groff");
  if (groff.empty()) GTEST_SKIP() << "groff not found (groff-base)";
  for (const char *page : {"quorbine.1", "quorbine-inspect.1", "quorbine-watch.1"}) {
    std::string source = build_file(std::string("man/man1/") + page);
    ASSERT_TRUE(file_exists(source)) << source;
    run_result r = run_program(groff, {"-ww", "-z", "-man", "-Tutf8", source}, "", {});
    EXPECT_EQ(r.code, 0) << page;
    EXPECT_EQ(r.err, "") << page;
  }
}

// Each install fills in the places of the prefix that it installs to, whatever the prefix
// configured: the programs' directory, the node files' (/etc for /usr, /etc/opt for /opt),
// the documents' and the units'.
TEST(SourceInstall, FillsInThePrefixInstalledTo) {
  if (find_program("gzip").empty()) GTEST_SKIP() << "gzip not found";
  scratch_dir dir;
  struct install_case {
    std::string prefix, destdir, confdir;
  } cases[] = {
      {dir / "local", "", dir / "local/etc/quorbine"},
      {"/usr", dir / "root", "/etc/quorbine"},
      {"/opt/qb", dir / "opt", "/etc/opt/qb/quorbine"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prefix);
    run_result r = install_build(c.prefix, c.destdir);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::string at = c.destdir + c.prefix, bin = c.prefix + "/bin";
    struct {
      std::string file, want;
    } texts[] = {
        {"lib/systemd/system/quorbine@.service", "\nEnvironmentFile=" + c.confdir +
                                                     "/%i.env\nExecStart=" + bin +
                                                     "/quorbine $QUORBINE_SWITCHES\n"},
        {"lib/systemd/system/quorbine@.path", "\nUnit=quorbine@%i.service\n"},
        {"bin/quorbine-watch", "${QUORBINE:-" + bin + "/quorbine}"},
        {"share/doc/quorbine/examples/node1.env", c.confdir + "/NODE.env"},
        {"share/man/man1/quorbine.1.gz",
         "cp " + c.prefix + "/share/doc/quorbine/examples/node1.env " + c.confdir + "/node1.env\n"},
        {"share/man/man1/quorbine.1.gz", "\n.I " + c.prefix + "/lib/systemd/system\n"},
        {"share/man/man1/quorbine-watch.1.gz", "\n.IR " + bin + "/quorbine .\n"},
        {"share/man/man1/quorbine-inspect.1.gz", "\n.TH QUORBINE-INSPECT 1 "},
    };
    for (const auto &t : texts) {
      std::string text = installed_text(at + "/" + t.file);
      EXPECT_NE(text.find(t.want), std::string::npos) << t.file << " wants " << t.want;
      EXPECT_EQ(text.find("@QUORBINE_"), std::string::npos) << t.file;
    }
    struct stat st;
    ASSERT_EQ(stat((at + "/bin/quorbine-watch").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(fs::is_directory(c.destdir + c.confdir));
  }
}

// The units as installed verify, the service as shipped and both with a site's drop-ins.
// Documentation= is looked up in the installed manual pages.
TEST(SystemdUnits, VerifyAsInstalled) {
  if (find_program("systemd-analyze").empty())
    GTEST_SKIP() << "systemd-analyze not found (systemd)";
  scratch_dir dir;
  ASSERT_EQ(install_build(dir / "usr").code, 0);
  std::vector<std::string> verify = {"verify"};
  if (find_program("man").empty()) {
    std::cout << "man not found (man-db): Documentation= is not checked\n";
    verify.push_back("--man=no");
  }
  write_site_dropins(dir / "site", dir / "tree");
  make_dirs(dir / "tree/RA");
  std::string units = dir / "usr/lib/systemd/system", man = dir / "usr/share/man";
  struct {
    std::string unit_path;
    std::vector<std::string> units;
  } cases[] = {
      {units, {"quorbine@node1.service"}},
      {dir / "site:" + units, {"quorbine@node1.path", "quorbine@node1.service"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = verify;
    args.insert(args.end(), c.units.begin(), c.units.end());
    run_result r = analyze(args, c.unit_path, man, dir / "empty");
    EXPECT_EQ(r.code, 0) << c.unit_path << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.unit_path;
  }
}

// The service's sandbox leaves an exposure of 2.0 or less by systemd-analyze's measure, as
// shipped (root without capabilities) and with a site's user.
TEST(SystemdUnits, ExposureAtMostTwo) {
  if (find_program("systemd-analyze").empty())
    GTEST_SKIP() << "systemd-analyze not found (systemd)";
  scratch_dir dir;
  ASSERT_EQ(install_build(dir / "usr").code, 0);
  write_site_dropins(dir / "site", dir / "tree");
  std::string units = dir / "usr/lib/systemd/system";
  for (const std::string &path : {units, dir / "site:" + units}) {
    run_result r = analyze({"security", "--offline=yes", "quorbine@node1.service"}, path,
                           dir / "usr/share/man", dir / "empty");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex("Overall exposure level for "
                                             "quorbine@node1.service: ([0-9.]+)")))
        << r.out << r.err;
    std::cout << path << ": exposure " << m[1] << "\n";
    EXPECT_LE(std::stod(m[1]), 2.0) << r.out;
  }
}

namespace {

// The system calls that a unit's SystemCallFilter= lines allow, from systemd-analyze's list
// of the groups: the allow list, less each ~ list after it.
std::set<std::string> allowed_calls(const std::string &unit) {
  std::map<std::string, std::vector<std::string>> groups;
  std::istringstream list(
      run_program(find_program("systemd-analyze"), {"syscall-filter"}, "/", {}).out);
  std::string line, group;
  while (std::getline(list, line)) {
    if (line.rfind('@', 0) == 0)
      group = line;
    else if (line.rfind("    ", 0) == 0 && line[4] != '#' && !group.empty())
      groups[group].push_back(line.substr(4));
    else if (line.empty())
      group.clear();
  }
  std::function<void(const std::string &, std::set<std::string> &)> expand =
      [&](const std::string &name, std::set<std::string> &into) {
        if (name[0] != '@') {
          into.insert(name);
          return;
        }
        for (const auto &member : groups[name]) expand(member, into);
      };
  std::set<std::string> allowed;
  std::istringstream text(to_string(read_file(unit)));
  while (std::getline(text, line)) {
    if (line.rfind("SystemCallFilter=", 0) != 0) continue;
    std::string value = line.substr(17);
    bool deny = !value.empty() && value[0] == '~';
    std::istringstream names(deny ? value.substr(1) : value);
    std::set<std::string> these;
    for (std::string name; names >> name;) expand(name, these);
    for (const auto &name : these)
      if (deny)
        allowed.erase(name);
      else
        allowed.insert(name);
  }
  return allowed;
}

} // namespace

// Every system call of a hand-over passes the service's filter: an ordinary one, one that
// follows dosemu2's lock directories, one cut off and the run that completes it, and one
// that finds nothing new (a call outside the filter would fail with EPERM).
TEST(SystemdUnits, FilterAllowsEveryCallOfAHandOver) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "LeakSanitizer does not run under ptrace (strace)";
#endif
  std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace not found";
  if (find_program("systemd-analyze").empty())
    GTEST_SKIP() << "systemd-analyze not found (systemd)";
  scratch_dir dir;
  ASSERT_EQ(install_build(dir / "usr").code, 0);
  std::set<std::string> allowed = allowed_calls(dir / "usr/lib/systemd/system/quorbine@.service");
  ASSERT_TRUE(allowed.count("openat") && allowed.count("flock") && !allowed.count("setuid"));

  sample_tree tree = make_tree(dir / "bbs", {caller_spec{}});
  write_file(tree.qm_dir + "/LASTCALL.QM", bytes(84, 0));
  make_dirs(dir / ("locks/dosemu2_" + std::to_string(getuid())));
  std::map<std::string, std::string> env = {{"RA", tree.ra_dir}, {"QM", tree.qm_dir}};
  struct {
    const char *name, *fault;
    bool fresh, locks, traced; // fresh: a new caller in LASTCALL.BBS
  } runs[] = {
      {"a hand-over", "", true, false, true},
      {"a hand-over cut off", "write:2:kill", true, false, false},
      {"the run that completes it", "", false, false, true},
      {"nothing new", "", false, false, true},
      {"a hand-over with dosemu2's lock directories", "", true, true, true},
  };
  std::set<std::string> seen;
  uint32_t calls = 0;
  for (const auto &run : runs) {
    if (run.fresh) {
      caller_spec next;
      next.times = ++calls;
      bytes b = read_file(tree.ra_dir + "/LASTCALL.BBS"), rec = lastcall_record(next);
      b.insert(b.end(), rec.begin(), rec.end());
      write_file(tree.ra_dir + "/LASTCALL.BBS", b);
    }
    auto e = env;
    if (*run.fault) e["QUORBINE_FAULT"] = run.fault;
    if (run.locks) e["QUORBINE_LOCK_ROOT"] = dir / "locks";
    std::vector<std::string> args = {"/lastcall", "/textfile=CALLERS.TXT"};
    run_result r;
    if (run.traced) {
      args.insert(args.begin(), {"-f", "-qq", "-o", dir / "trace", QUORBINE_FAULTS_EXE});
      r = run_program(strace, args, tree.root, e);
      if (to_string(read_file(dir / "trace")).find("execve(") == std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    } else {
      r = run_program(QUORBINE_FAULTS_EXE, args, tree.root, e);
    }
    EXPECT_EQ(r.code, run.traced ? 0 : 128 + SIGKILL) << run.name << "\n" << r.out << r.err;
    if (!run.traced) continue;
    std::istringstream trace(to_string(read_file(dir / "trace")));
    std::regex call("^(?:[0-9]+ +)?([a-z0-9_]+)\\(");
    for (std::string line; std::getline(trace, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, call)) continue;
      seen.insert(m[1]);
      EXPECT_TRUE(allowed.count(m[1])) << run.name << ": " << line;
    }
  }
  EXPECT_TRUE(seen.count("flock") && seen.count("mkdir")) << "the runs made the calls looked for";
}

// Three callers, each written by the BBS twice in a burst: the installed watcher, given its
// node file by a relative name, runs the quorbine installed beside it after every write, and
// each caller is handed over exactly once, in order.
TEST(ShellWatcher, HandsEveryCallerOverOnce) {
  if (find_program("inotifywait").empty()) GTEST_SKIP() << "inotifywait not found (inotify-tools)";
  scratch_dir dir;
  ASSERT_EQ(install_build(dir / "usr").code, 0);
  caller_spec first, call;
  first.name = "Grace Hopper";
  sample_tree tree = make_tree(dir / "bbs", {first});
  write_text(tree.root + "/node1.env", "# node 1\n"
                                       "DOSDRIVE_C=" +
                                           tree.root +
                                           "\n"
                                           "RA='C:\\RA'\nQM='C:\\QM'\nTASK=1\n"
                                           "QUORBINE_SWITCHES='/textfile=CALLERS.TXT'\n");
  std::map<std::string, std::string> env = {
      {"DOSDRIVE_C", tree.root}, {"RA", "C:\\RA"}, {"QM", "C:\\QM"}, {"TASK", "1"}};
  // The first caller is handed over before the watch starts, whose first run finds nothing.
  ASSERT_EQ(run_program(QUORBINE_EXE, {"/textfile=CALLERS.TXT"}, tree.root, env).code, 0);

  // Started through a shell that says its process number, the watcher's once it execs.
  child watcher("/bin/sh",
                {"-c", "echo $$; exec \"$0\" \"$@\"", dir / "usr/bin/quorbine-watch", "-e",
                 "node1.env", tree.ra_dir},
                tree.root, {});
  std::string out;
  while (out.find('\n') == std::string::npos) {
    std::string s = watcher.read_some();
    ASSERT_FALSE(s.empty()) << out;
    out += s;
  }
  pid_t pid = pid_t(std::stol(out));
  out.erase(0, out.find('\n') + 1);
  // Reads what the watcher prints until it has printed this many times.
  auto await_output = [&](const std::string &part, size_t times) {
    while (count_of(out, part) < times) {
      std::string s = watcher.read_some();
      if (s.empty()) break;
      out += s;
    }
    EXPECT_EQ(count_of(out, part), times) << out;
  };
  await_output(nothing_new, 1);

  // The kernel may fold a burst's two events into one, so that a burst makes one run or two;
  // a run that comes late finds nothing new.
  std::vector<caller_spec> callers = {first};
  for (const char *name : {"Alan Turing", "Ada Lovelace", "Edsger Dijkstra"}) {
    call.name = name;
    callers.push_back(call);
    sleep_to_next_dos_step();
    for (int write = 0; write < 2; write++)
      write_file(tree.ra_dir + "/LASTCALL.BBS", lastcall_file(callers));
    await_output("Added user '" + call.name + "' to INB1.HIS\r\r\n", 1);
  }

  // Told to stop, the watcher ends its run, stops watching and cleans up.
  kill(pid, SIGTERM);
  run_result r = watcher.wait();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  size_t runs = count_of(r.out, banner);
  EXPECT_TRUE(runs >= 4 && runs <= 7) << r.out;
  for (const auto &c : callers)
    EXPECT_EQ(count_of(r.out, "Added user '" + c.name + "' to INB1.HIS\r\r\n"),
              c.name == first.name ? 0u : 1u)
        << c.name;
  EXPECT_EQ(read_file(tree.qm_dir + "/INB1.HIS").size(), 4 * 102u);
  std::string lines = to_string(read_file(tree.root + "/CALLERS.TXT"));
  EXPECT_EQ(count_of(lines, "\r\n"), 4u) << lines;
  size_t at = 0;
  for (const auto &c : callers) {
    at = lines.find(c.name, at);
    EXPECT_NE(at, std::string::npos) << c.name << " in order in\n" << lines;
  }
}

// Told to stop at any moment from its start on, the installed watcher ends, with nothing of
// its own left running or on disk; its DIR is a link whose name starts with a dash, which
// inotifywait must not take for an option.
TEST(ShellWatcher, EndsWhenToldToStopAtAnyMoment) {
  if (find_program("inotifywait").empty()) GTEST_SKIP() << "inotifywait not found (inotify-tools)";
  scratch_dir dir;
  ASSERT_EQ(install_build(dir / "usr").code, 0);
  sample_tree tree = make_tree(dir / "bbs", {caller_spec{}});
  fs::create_directory_symlink(tree.ra_dir, tree.root + "/-r");
  make_dirs(dir / "tmp");
  std::map<std::string, std::string> env = {
      {"DOSDRIVE_C", tree.root}, {"RA", "C:\\RA"}, {"QM", "C:\\QM"}, {"TMPDIR", dir / "tmp"}};
  // A directory given as its node file is not read as an empty one (output to files, so
  // that a watcher that starts is ended by the time limit).
  run_result r = run_program("/bin/sh",
                             {"-c", "exec \"$0\" \"$@\" >envfile.out 2>envfile.err",
                              dir / "usr/bin/quorbine-watch", "-e", "QM", "-r"},
                             tree.root, env, 0, 5);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(to_string(read_file(tree.root + "/envfile.err")), "quorbine-watch: cannot read QM\n");
  ASSERT_EQ(run_program(QUORBINE_EXE, {}, tree.root, env).code, 0); // the watcher's finds none
  // Its output goes to files, so that a watcher that does not end is ended by the time
  // limit and seen in its exit code.
  auto start = [&] {
    return std::make_unique<child>(
        "/bin/sh",
        std::vector<std::string>{"-c", "echo $$; exec \"$0\" \"$@\" >watch.out 2>watch.err",
                                 dir / "usr/bin/quorbine-watch", "-r"},
        tree.root, env, 0, 10);
  };
  // Once its first run printed: the watch works.
  {
    auto w = start();
    std::string out = w->read_some();
    pid_t pid = pid_t(std::stol(out));
    for (int i = 0; i < 1000 && to_string(read_file(tree.root + "/watch.out")) != nothing_new; i++)
      usleep(10000);
    kill(pid, SIGTERM);
    EXPECT_EQ(w->wait().code, 1);
    EXPECT_EQ(to_string(read_file(tree.root + "/watch.out")), nothing_new);
    EXPECT_EQ(to_string(read_file(tree.root + "/watch.err")), "");
  }
  // From its first moments on, a step of half a millisecond at a time.
  for (int step = 0; step < 80; step++) {
    auto w = start();
    pid_t pid = pid_t(std::stol(w->read_some()));
    usleep(useconds_t(step * 500));
    kill(pid, SIGTERM);
    int code = w->wait().code;
    EXPECT_TRUE(code == 1 || code == 128 + SIGTERM) << "stopped after " << step * 500 << " us";
  }
  // Nothing of the watcher's is left running in the tree or in its temporary directory.
  usleep(100000);
  for (const auto &e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
    EXPECT_TRUE(ec || cwd != tree.root) << "left running: " << e.path();
  }
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}
