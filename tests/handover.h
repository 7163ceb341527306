// The end-to-end tests' common ground: a BBS and mailer tree, runs, expected bytes.
#pragma once

#include "base/bytes.h"
#include "dos/dos.h"
#include "fixtures.h"
#include "version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

// The program as the tests run it: the released one with the test builds' hooks, which
// fail host calls only when asked to, and take dosemu2's lock area from QUORBINE_LOCK_ROOT,
// so that no run reaches the host's /tmp/dosemu2_<uid>.
#define QUORBINE_EXE built_program("quorbine-faults")
#define QUORBINE_FAULTS_EXE built_program("quorbine-faults")
#define QUORBINE_INSPECT_EXE built_program("quorbine-inspect-faults") // the same, for inspect

inline bytes concat(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The exit code of a run that the fault plan ended with a kill: SIGKILL's on POSIX hosts,
// the same number on Windows.
constexpr int killed_code = 128 + 9;

inline const std::string banner =
    "QUORBINE " QUORBINE_VERSION " - RA user ==\x10 QM's inbound history\r\n\r\n";
inline const std::string nothing_new = banner + "No new user information in LASTCALL.BBS\r\r\n";
inline const std::string usage =
    banner + "\r\r\nusage:\r\r\n  QUORBINE <switches>\r\r\n\r\r\nswitches:\r\r\n"
             "  /[no]lastcall          Add user to QM's LASTCALL.QM file\r\r\n"
             "  /textfile=<file>       Add user to specified textfile\r\r\n";

// A path as the host's full names spell it: with its own separator.
inline std::string native(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

// A text in upper case, as the program takes the values of RA and QM.
inline std::string upper(std::string s) {
  for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The console line of one caller handed over.
inline std::string added_line(const std::string &name, const std::string &history,
                              const std::string &lastcall = "") {
  std::string s = "Added user '" + name + "' to " + history;
  if (!lastcall.empty()) s += " and " + lastcall;
  return s + "\r\r\n";
}

inline std::string added(const std::string &history, const std::string &lastcall = "") {
  return banner + added_line("John Doe", history, lastcall);
}

// A run of quorbine-inspect, with the host's line ends made plain line feeds.
inline run_result inspect(const std::vector<std::string> &args, const std::string &cwd,
                          const std::map<std::string, std::string> &env = {}) {
  run_result r = run_program(QUORBINE_INSPECT_EXE, args, cwd, env);
  for (std::string *s : {&r.out, &r.err}) std::erase(*s, '\r');
  return r;
}

// The callers' names in history records, in file order, from the caller text at offset 20
// (a length byte, then "( 2400) " and the name); a cut record at the end shows as "<cut>".
inline std::vector<std::string> history_names(const bytes &h) {
  std::vector<std::string> names;
  for (size_t at = 0; at < h.size(); at += 102) {
    if (h.size() - at < 102) {
      names.push_back("<cut>");
      break;
    }
    size_t n = std::min<size_t>(h[at + 20], 30);
    std::string caller(h.begin() + long(at) + 21, h.begin() + long(at + 21 + n));
    names.push_back(caller.size() > 8 ? caller.substr(8) : caller);
  }
  return names;
}

// Appends callers to a LASTCALL.BBS, as the BBS does after each call: each record differs
// from every one before it in the BBS's call count at least.
inline void add_callers(const std::string &lastcall_bbs, const std::vector<std::string> &names) {
  bytes b = read_file(lastcall_bbs);
  for (const auto &n : names) {
    caller_spec c;
    c.name = n;
    c.times = uint32_t(1000 + b.size() / 118);
    c.logon = "23:40";
    c.logoff = "00:00";
    b = concat(b, lastcall_record(c));
  }
  write_file(lastcall_bbs, b);
}

// A tree whose last caller logged off at 00:00, so that the log-off date is always today.
struct Handover : ::testing::Test {
  scratch_dir dir;
  sample_tree tree;
  caller_spec caller;
  std::map<std::string, std::string> env;

  void SetUp() override {
    caller.logon = "23:40";
    caller.logoff = "00:00";
    tree = make_tree(dir.path(), {caller_spec{}, caller});
    env = {{"RA", tree.ra_dir}, {"QM", tree.qm_dir}};
    set_mtime(lastcall_bbs(), time(nullptr) - 60);
  }

  run_result run(const std::vector<std::string> &args = {},
                 const std::map<std::string, std::string> &extra = {}, long fsize = 0,
                 const std::string &exe = QUORBINE_EXE) {
    auto e = env;
    for (const auto &[k, v] : extra) e[k] = v;
    return run_program(exe, args, dir.path(), e, fsize);
  }

  // The tree made anew for the next case of a table, without the last case's journal and stamp.
  void start_over() {
    SetUp();
    std::remove(journal().c_str());
    std::remove(stamp().c_str());
  }

  std::string qm(const std::string &name) const { return tree.qm_dir + "/" + name; }
  std::string stamp() const { return tree.ra_dir + "/QUORBINE.TIM"; }
  std::string journal() const { return tree.ra_dir + "/QUORBINE.JNL"; }
  std::string lastcall_bbs() const { return tree.ra_dir + "/LASTCALL.BBS"; }

  // The history record of this caller for a hand-over today, with its task byte.
  static bytes expected_history(uint8_t task) {
    struct tm t = local_time(time(nullptr));
    bytes r(102, 0);
    put_u16le(&r[0], uint16_t(t.tm_year + 1900));
    put_u16le(&r[2], uint16_t(t.tm_mon + 1));
    put_u16le(&r[4], uint16_t(t.tm_mday));
    // hour and minute 0
    const char caller[] = "( 2400) John Doe";
    r[20] = uint8_t(std::strlen(caller));
    std::memcpy(&r[21], caller, std::strlen(caller));
    r[51] = 11;
    std::memcpy(&r[52], "Springfield", 11);
    r[89] = task;
    put_u16le(&r[90], 21 * 60); // 23:40 to 00:00
    return r;
  }

  static bytes expected_lastcall() {
    bytes h = expected_history(0), r(84, 0);
    std::memcpy(&r[0], &h[20], 31);
    std::memcpy(&r[31], &h[51], 38);
    struct tm t = local_time(time(nullptr));
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    put_u32le(&r[80], uint32_t(utc_seconds(t))); // the local date taken as if it were UTC
    return r;
  }
};

// A program of the fault build held at a named point of its code (QUORBINE_FAULT's
// point:NAME:pause) until released; its standard input stays open until close_input.
struct paused {
  scratch_dir gate;
  std::string point;
  std::unique_ptr<child> c;
  paused(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
         std::map<std::string, std::string> env, const std::string &at)
      : point(at) {
    env["QUORBINE_FAULT"] = "point:" + at + ":pause";
    env["QUORBINE_FAULT_GATE"] = gate.path();
    c = std::make_unique<child>(exe, args, cwd, env);
  }
  bool reached() const { // waits up to five seconds
    for (int i = 0; i < 5000; i++) {
      if (file_exists(gate / (point + ".reached"))) return true;
      dos_wait(1000);
    }
    return false;
  }
  void release() { write_text(gate / (point + ".go"), ""); }
};

// Whether the fault plan of a run of the test build fired: it tells each on standard error.
inline bool fault_fired(const run_result &r) {
  return r.err.find("quorbine-faults:") != std::string::npos;
}

// Ends a run at each of its host calls in turn: round gets n and the plan "any:n:kill", runs
// its case with it and says whether the plan fired; the sweep ends with the first round in
// which it did not. Gives the number of rounds that were killed.
inline int sweep_kills(const std::function<bool(int n, const std::string &fault)> &round,
                       const char *what) {
  int kills = 0;
  for (int n = 1; round(n, "any:" + std::to_string(n) + ":kill"); n++) kills++;
  std::printf("killed at %d host calls%s\n", kills, what);
  return kills;
}

// A tree whose outputs already hold something: a history record, a last-call file longer than
// its record, a line of text.
struct Once : Handover {
  const bytes old_history = bytes(102, 0x11);
  const bytes old_lastcall = bytes(200, 0x22);
  const std::string old_text = "an old line\r\n";
  const std::vector<std::string> all_outputs = {"/lastcall", "/textfile=CALLERS.TXT"};

  void SetUp() override {
    Handover::SetUp();
    write_file(qm("INBOUND.HIS"), old_history);
    write_file(qm("LASTCALL.QM"), old_lastcall);
    write_text(dir / "CALLERS.TXT", old_text);
  }

  // A path as the program prints it: the BBS directory from CONFIG.RA, then the name.
  std::string ra_name(const std::string &name) const { return tree.ra_dir + "\\" + name; }

  static std::string text_line() {
    std::string line = "23:40- 0:00  John Doe, Springfield";
    return line + std::string(60 - line.size(), ' ') + "   2400     42   1\r\n";
  }

  // True when the outputs hold exactly one hand-over of the caller on top of what they held.
  bool handed_over_once() const {
    return read_file(qm("INBOUND.HIS")) == concat(old_history, expected_history(0)) &&
           read_file(qm("LASTCALL.QM")) ==
               concat(expected_lastcall(), bytes(old_lastcall.begin() + 84, old_lastcall.end())) &&
           to_string(read_file(dir / "CALLERS.TXT")) == old_text + text_line();
  }

  // The outputs hold the caller once on top of what they held, and the mailer's own
  // record, when given, before or after it.
  void expect_once(const std::string &what, const bytes &mailer = {}) const {
    bytes h = read_file(qm("INBOUND.HIS")), ours = expected_history(0);
    bool ok = h == concat(concat(old_history, ours), mailer) ||
              h == concat(concat(old_history, mailer), ours);
    EXPECT_TRUE(ok) << what << ": history of " << h.size() << " bytes";
    EXPECT_EQ(read_file(qm("LASTCALL.QM")),
              concat(expected_lastcall(), bytes(old_lastcall.begin() + 84, old_lastcall.end())))
        << what;
    EXPECT_EQ(to_string(read_file(dir / "CALLERS.TXT")), old_text + text_line()) << what;
  }

  void expect_untouched(const std::string &what) const {
    EXPECT_EQ(read_file(qm("INBOUND.HIS")), old_history) << what;
    EXPECT_EQ(read_file(qm("LASTCALL.QM")), old_lastcall) << what;
    EXPECT_EQ(to_string(read_file(dir / "CALLERS.TXT")), old_text) << what;
  }
};
