// Fixture builders for tests: scratch trees, the BBS's and the mailer's files, processes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// A scratch directory, removed with everything in it when the object goes.
class scratch_dir {
public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

void write_file(const std::string &path, const bytes &content);
void write_text(const std::string &path, const std::string &content);
bytes read_file(const std::string &path); // empty when missing
bool file_exists(const std::string &path);
void make_dirs(const std::string &path);
void set_mtime(const std::string &path, time_t when);
time_t get_mtime(const std::string &path);
std::string to_string(const bytes &b);

// CONFIG.RA with a revision and a BBS system directory.
bytes make_ra_config(uint16_t revision, const std::string &sys_path);
// SETUP.QM with the fingerprint, revision 0x0100, a mailer directory and valid checksums.
bytes make_qm_ctl(const std::string &sys_path);
void qm_fix_crcs(bytes &image); // recompute both checksums of an image of 14,699 bytes

// One LASTCALL.BBS record.
struct caller_spec {
  uint8_t line = 1;
  std::string name = "John Doe";
  std::string city = "Springfield";
  uint16_t speed = 2400;
  uint32_t times = 42;
  std::string logon = "10:00";
  std::string logoff = "10:20";
};
bytes lastcall_record(const caller_spec &c);
bytes lastcall_file(const std::vector<caller_spec> &callers);

// A complete BBS and mailer tree below root: RA/ with CONFIG.RA and LASTCALL.BBS, QM/ with
// SETUP.QM; the configuration names the directories by their host paths.
struct sample_tree {
  std::string root, ra_dir, qm_dir;
};
sample_tree make_tree(const std::string &root, const std::vector<caller_spec> &callers);

// A finished process: exit code (or 128 + signal) and everything it wrote.
struct run_result {
  int code = -1;
  std::string out, err; // standard output and standard error
};

// A program of this build by its target's name (quorbine, quorbine-faults, quorbine-inspect,
// dos-hold, ...), where CMake put it; empty for a name that the build has no program of.
std::string built_program(const std::string &name);
// A file of the build directory by its relative name ("" for the directory itself).
std::string build_file(const std::string &name);
// A path of the build host as this process names it: a POSIX path of a cross build's files
// on Windows is named through Wine's drive mapping.
std::string host_file(const std::string &path);
// A program of the host in PATH, /usr/sbin or /sbin; empty when there is none (POSIX hosts).
std::string find_program(const std::string &name);

// A running program with pipes to its standard input and from its output. The variables
// RA, QM, TASK, DOSDRIVE_C and QUORBINE_FAULT are cleared unless env sets them again. On
// POSIX hosts a file-size limit in bytes applies when not 0, and a program still running
// after time_limit seconds (0: none) ends with SIGALRM instead of stalling the tests.
class child {
public:
  child(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
        const std::map<std::string, std::string> &env, long file_size_limit = 0,
        unsigned time_limit = 60);
  ~child();
  child(const child &) = delete;
  child &operator=(const child &) = delete;
  std::string read_some(); // what the program has written so far, waiting for some
  void close_input();      // the program sees the end of its standard input
  run_result wait();       // reads all output and waits for the end

private:
  struct host;
  host *h_;
};

inline run_result run_program(const std::string &exe, const std::vector<std::string> &args,
                              const std::string &cwd, const std::map<std::string, std::string> &env,
                              long file_size_limit = 0, unsigned time_limit = 60) {
  child c(exe, args, cwd, env, file_size_limit, time_limit);
  c.close_input();
  return c.wait();
}

// While one lives, the programs that child starts run as an unprivileged user: "nobody"
// when the tests run as root, else the tests' own user. open_to_all makes a scratch tree
// reachable and writable for that user. give_to_nobody does so and also makes nobody its owner
// when the tests run as root: a run of another user than the owner refuses a tree that others
// may write, and nobody's runs are then its owner's.
class unprivileged_scope {
public:
  unprivileged_scope();
  ~unprivileged_scope();
  unprivileged_scope(const unprivileged_scope &) = delete;
  unprivileged_scope &operator=(const unprivileged_scope &) = delete;
};
void open_to_all(const std::string &path);
void give_to_nobody(const std::string &path);
// Gives a tree back to root, writable by its owner only (as root).
void give_back(const std::string &path);

// Another program that opens a file and holds it until the object goes, telling first
// whether its open succeeded: dos-hold, or a neighbour's stand-in from tests/holders, given
// its arguments.
class file_holder {
public:
  file_holder(const std::string &exe, const std::vector<std::string> &args);
  bool held() const { return answer_ == "y"; }          // the open succeeded
  const std::string &answer() const { return answer_; } // "y", "n", or what else it wrote

private:
  child c_;
  std::string answer_;
};

// Holds a file open in another process with a DOS open mode, as another copy of quorbine on
// the same machine would; conventions limits the sharing conventions that it follows, as
// dos-hold takes them ("" for all).
class dos_holder : public file_holder {
public:
  dos_holder(const std::string &path, uint8_t mode, const std::string &conventions = "");
};

// Holds the one-byte region lock at the start of a file in this process, as a running
// hand-over holds its journal's; the file is made when it is missing.
class region_holder {
public:
  explicit region_holder(const std::string &path);
  ~region_holder() { release(); }
  region_holder(const region_holder &) = delete;
  region_holder &operator=(const region_holder &) = delete;
  bool held() const { return held_; }
  void release();

private:
  int32_t handle_ = -1;
  bool held_ = false;
};

// Runs f with this process's standard output going into a pipe; gives what was written.
std::string stdout_of(const std::function<void()> &f);

// The environment of this process.
void set_env(const std::string &name, const std::string &value);
void unset_env(const std::string &name);

// Local broken-down time of a moment, and a broken-down time counted as if it were UTC.
struct tm local_time(time_t t);
time_t utc_seconds(struct tm t);

// A manual page of this build as its source spells it, with roff's escapes for the dash,
// the apostrophe and the backslash turned back; empty when it is missing.
std::string manual_page_text(const std::string &page);

// Captures everything written through con_out while it lives.
class console_capture {
public:
  console_capture();
  ~console_capture();
  std::string text() const;
  void clear();
};
