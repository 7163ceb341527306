// End-to-end test against Debian's DOSBox 0.74: a BBS in the emulator writes a burst of
// callers into LASTCALL.BBS while the shell watcher hands them over to the mailer.
#include "handover.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

// DOSBox 0.74 without display, sound or MIDI device, as fast as it goes; line numbers are
// of DOSBox 0.74-3's sources. SDL's dummy drivers are needed: without them SDL 1.2 falls
// back to drawing on the terminal and the emulator never ends. A start that fails prints
// "Exit to error: ..." and still ends with exit code 0 (src/gui/sdlmain.cpp:2059-2088), so
// a run is known to have worked only by a file that its autoexec writes last. Given -conf,
// DOSBox reads no dosbox.conf of the current directory and neither reads nor makes the
// configuration in ~/.dosbox (src/gui/sdlmain.cpp:2005-2030, src/misc/cross.cpp:67); HOME
// is the scratch tree's all the same, where ALSA looks too. -noconsole is for Windows only
// (src/gui/sdlmain.cpp:1871).
run_result run_dosbox(const std::string &exe, const scratch_dir &dir,
                      const std::vector<std::string> &autoexec) {
  std::string conf = "[sdl]\noutput=surface\n"
                     "[dos]\nkeyboardlayout=none\n"
                     "[mixer]\nnosound=true\n"
                     "[midi]\nmpu401=none\nmididevice=none\n"
                     "[joystick]\njoysticktype=none\n"
                     "[cpu]\ncycles=max\n"
                     "[autoexec]\n";
  for (const auto &line : autoexec) conf += line + "\n";
  write_text(dir / "dosbox.conf", conf);
  make_dirs(dir / "home");
  // The current directory is the scratch tree's too: DOSBox looks there for its key map.
  return run_program(
      exe, {"-conf", dir / "dosbox.conf"}, dir.path(),
      {{"HOME", dir / "home"}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}, 0, 30);
}

std::string mount(char drive, const std::string &host_dir) {
  return std::string("mount ") + drive + " \"" + host_dir + "\"";
}

// The caller fields of a mailer history: length-prefixed texts of up to 30 characters at
// offset 20 of each 102-byte record.
std::vector<std::string> history_callers(const bytes &his) {
  std::vector<std::string> callers;
  for (size_t at = 0; at + 102 <= his.size(); at += 102) {
    size_t n = std::min<size_t>(his[at + 20], 30);
    callers.emplace_back(his.begin() + long(at + 21), his.begin() + long(at + 21 + n));
  }
  return callers;
}

} // namespace

// Five callers appended to LASTCALL.BBS by the emulator's COPY in one run, a few
// milliseconds apart, after the watcher has handed over the first caller: each reaches the
// mailer's inbound history exactly once, oldest first.
TEST(DosBox, FiveCallersCopiedInOneRunReachTheMailerOnce) {
  std::string dosbox = find_program("dosbox");
  if (dosbox.empty()) GTEST_SKIP() << "dosbox not found (dosbox)";
  if (find_program("inotifywait").empty()) GTEST_SKIP() << "inotifywait not found (inotify-tools)";
  scratch_dir dir;
  {
    scratch_dir probe;
    make_dirs(probe / "c");
    run_result r =
        run_dosbox(dosbox, probe, {mount('c', probe / "c"), "echo ok> C:\\PROBE.TXT", "exit"});
    if (to_string(read_file(probe / "c/PROBE.TXT")) != "ok\r\n")
      GTEST_SKIP() << "DOSBox does not start headless (exit code " << r.code << "):\n"
                   << r.out << r.err;
  }

  caller_spec first;
  first.name = "Grace Hopper";
  sample_tree tree = make_tree(dir.path(), {first});
  // Older than any write of the emulator, also in the two-second steps of DOS times.
  set_mtime(tree.ra_dir + "/LASTCALL.BBS", time(nullptr) - 60);
  std::vector<caller_spec> callers = {first};
  std::vector<std::string> autoexec = {mount('c', tree.ra_dir), mount('d', dir / "calls"), "c:"};
  make_dirs(dir / "calls");
  for (const char *name :
       {"Alan Turing", "Ada Lovelace", "Edsger Dijkstra", "Barbara Liskov", "Donald Knuth"}) {
    caller_spec c;
    c.name = name;
    callers.push_back(c);
    std::string rec = "CALLER" + std::to_string(callers.size() - 1) + ".REC";
    write_file(dir / ("calls/" + rec), lastcall_record(c));
    // Without a target COPY appends to the first file: one write at its end, then the close
    // (src/shell/shell_cmds.cpp:621-637, 693-698). "copy /b A+B A" would empty A first, as
    // the target is made anew (src/dos/drive_local.cpp:71).
    autoexec.push_back("copy /b LASTCALL.BBS+D:\\" + rec);
  }
  autoexec.push_back("echo done> D:\\DONE.TXT");
  autoexec.push_back("exit");

  // The test build takes its lock directories below the scratch tree, so that no run looks
  // at the host's own, and the watcher makes its fifo there.
  std::map<std::string, std::string> env = {{"QUORBINE", QUORBINE_FAULTS_EXE},
                                            {"QUORBINE_LOCK_ROOT", dir / "locks"},
                                            {"TMPDIR", dir.path()},
                                            {"RA", tree.ra_dir},
                                            {"QM", tree.qm_dir}};
  // The watcher as a source install gives it, in the scratch tree.
  std::string cmake = find_program("cmake"), build = build_file("");
  ASSERT_FALSE(cmake.empty());
  run_result installed =
      run_program(cmake, {"--install", build, "--prefix", dir / "usr"}, build, {});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  // Started through a shell that says its process number, the watcher's once it execs.
  child watcher("/bin/sh",
                {"-c", "echo $$; exec \"$0\" \"$@\"", dir / "usr/bin/quorbine-watch", tree.ra_dir},
                dir.path(), env);
  std::string out;
  while (out.find('\n') == std::string::npos) {
    std::string s = watcher.read_some();
    ASSERT_FALSE(s.empty()) << out;
    out += s;
  }
  pid_t pid = pid_t(std::stol(out));
  // The watcher's first run hands over the first caller.
  const std::string first_added = "Added user '" + first.name + "' to INBOUND.HIS\r\r\n";
  while (out.find(first_added) == std::string::npos) {
    std::string s = watcher.read_some();
    if (s.empty()) break;
    out += s;
  }
  ASSERT_NE(out.find(first_added), std::string::npos) << out;

  run_result emu = run_dosbox(dosbox, dir, autoexec);
  EXPECT_EQ(to_string(read_file(dir / "calls/DONE.TXT")), "done\r\n") << emu.out << emu.err;
  EXPECT_EQ(read_file(tree.ra_dir + "/LASTCALL.BBS"), lastcall_file(callers));

  // The runs have settled once the history holds every caller and has not grown for two
  // seconds since (a slow machine's watcher may pause longer than that before it has them
  // all), or after a minute.
  const std::string his = tree.qm_dir + "/INBOUND.HIS";
  const size_t whole = callers.size() * 102;
  auto start = std::chrono::steady_clock::now(), changed = start;
  for (size_t size = read_file(his).size();;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto now = std::chrono::steady_clock::now();
    size_t s = read_file(his).size();
    if (s != size) size = s, changed = now;
    if ((size >= whole && now - changed >= std::chrono::seconds(2)) ||
        now - start >= std::chrono::seconds(60))
      break;
  }
  kill(pid, SIGTERM);
  run_result r = watcher.wait();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");

  bytes history = read_file(his);
  EXPECT_EQ(history.size() % 102, 0u);
  std::vector<std::string> expected;
  for (const auto &c : callers) expected.push_back("( 2400) " + c.name);
  std::vector<std::string> found = history_callers(history);
  EXPECT_EQ(found, expected) << found.size() << " of " << expected.size()
                             << " callers reached the mailer; the watcher printed:\n"
                             << r.out;
}
