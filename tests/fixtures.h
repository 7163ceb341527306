// Fixture builders for tests: scratch trees, the BBS's and the mailer's files, processes.
#pragma once

#include <cstdint>
#include <ctime>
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
// Runs exe with args in cwd, with env set and unset in the child's environment (RA, QM, TASK
// and QUORBINE_FAULT are cleared unless given), and a file-size limit in bytes when not 0.
run_result run_program(const std::string &exe, const std::vector<std::string> &args,
                       const std::string &cwd, const std::map<std::string, std::string> &env,
                       const std::vector<std::string> &unset = {}, long file_size_limit = 0);

// Holds a file open in a child process with a DOS open mode until the object goes, as
// another program on the same machine would.
class dos_holder {
public:
  dos_holder(const std::string &path, uint8_t mode);
  ~dos_holder();
  dos_holder(const dos_holder &) = delete;
  dos_holder &operator=(const dos_holder &) = delete;
  bool held() const { return held_; } // the open succeeded

private:
  int pid_ = -1, go_ = -1;
  bool held_ = false;
};

// Captures everything written through con_out while it lives.
class console_capture {
public:
  console_capture();
  ~console_capture();
  std::string text() const;
  void clear();
};
