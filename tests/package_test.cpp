// Tests of what the package ships beside the programs: the manual pages, the systemd units
// and the shell watcher, each run by its real neighbour (groff, systemd-analyze, inotifywait).
#include "handover.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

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

} // namespace

TEST(ManualPages, RenderWithoutWarnings) {
  std::string groff = find_program("groff");
  if (groff.empty()) GTEST_SKIP() << "groff not found (groff-base)";
  for (const char *page : {"quorbine.1", "quorbine-inspect.1"}) {
    std::string source = built_program(std::string("man/man1/") + page);
    ASSERT_TRUE(file_exists(source)) << source;
    run_result r = run_program(groff, {"-ww", "-z", "-man", "-Tutf8", source}, "", {});
    EXPECT_EQ(r.code, 0) << page;
    EXPECT_EQ(r.err, "") << page;
  }
}

// The units as shipped, with ExecStart= naming this build's program and the manual pages of
// Documentation= looked up in this build's tree.
TEST(SystemdUnits, Verify) {
  std::string analyze = find_program("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze not found (systemd)";
  scratch_dir dir;
  std::vector<std::string> args = {"verify"};
  if (find_program("man").empty()) {
    std::cout << "man not found (man-db): Documentation= is not checked\n";
    args.push_back("--man=no");
  }
  for (const char *unit : {"quorbine@.path", "quorbine@.service"}) {
    bytes b = read_file(built_program(std::string("examples/") + unit));
    ASSERT_FALSE(b.empty()) << unit;
    std::string text(b.begin(), b.end());
    const std::string installed = "/usr/bin/quorbine ";
    size_t at = text.find(installed);
    if (at != std::string::npos) text.replace(at, installed.size() - 1, QUORBINE_EXE);
    write_text(dir / unit, text);
    args.push_back(dir / unit);
  }
  std::string man_path = built_program("man");
  run_result r = run_program(analyze, args, dir.path(), {{"MANPATH", man_path}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Three callers, each written by the BBS twice in a burst: the watcher runs quorbine after
// every write, and each caller is handed over exactly once, in order.
TEST(ShellWatcher, HandsEveryCallerOverOnce) {
  if (find_program("inotifywait").empty()) GTEST_SKIP() << "inotifywait not found (inotify-tools)";
  scratch_dir dir;
  caller_spec first, call;
  first.name = "Grace Hopper";
  sample_tree tree = make_tree(dir.path(), {first});
  write_text(dir / "node1.env", "# node 1\n"
                                "DOSDRIVE_C=" +
                                    dir.path() +
                                    "\n"
                                    "RA='C:\\RA'\nQM='C:\\QM'\nTASK=1\n"
                                    "QUORBINE_SWITCHES='/textfile=CALLERS.TXT'\n");
  std::map<std::string, std::string> env = {
      {"DOSDRIVE_C", dir.path()}, {"RA", "C:\\RA"}, {"QM", "C:\\QM"}, {"TASK", "1"}};
  // The first caller is handed over before the watch starts, whose first run finds nothing.
  ASSERT_EQ(run_program(QUORBINE_EXE, {"/textfile=CALLERS.TXT"}, dir.path(), env).code, 0);

  // Started through a shell that says its process number, the watcher's once it execs.
  child watcher("/bin/sh",
                {"-c", "echo $$; exec \"$0\" \"$@\"", built_program("examples/quorbine-watch"),
                 "-e", dir / "node1.env", tree.ra_dir},
                dir.path(), {{"QUORBINE", QUORBINE_EXE}});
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
  std::string lines = to_string(read_file(dir / "CALLERS.TXT"));
  EXPECT_EQ(count_of(lines, "\r\n"), 4u) << lines;
  size_t at = 0;
  for (const auto &c : callers) {
    at = lines.find(c.name, at);
    EXPECT_NE(at, std::string::npos) << c.name << " in order in\n" << lines;
  }
}
