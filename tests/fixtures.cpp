// Fixture builders for tests: scratch trees, the BBS's and the mailer's files, processes.
#include "fixtures.h"

#include "dos/dos.h"
#include "support/bytes.h"
#include "support/console.h"
#include "sysfiles/crc32.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
  std::string tmpl = (fs::temp_directory_path() / "quorbine-XXXXXX").string();
  char *made = mkdtemp(tmpl.data());
  path_ = made ? made : "";
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  if (path_.empty()) return;
  // Read-only files and directories are made writable again so that they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const std::string &path, const bytes &content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
}

void write_text(const std::string &path, const std::string &content) {
  write_file(path, bytes(content.begin(), content.end()));
}

bytes read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string &path) {
  fs::create_directories(path);
}

void set_mtime(const std::string &path, time_t when) {
  struct timespec ts[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

time_t get_mtime(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

std::string to_string(const bytes &b) {
  return std::string(b.begin(), b.end());
}

bytes make_ra_config(uint16_t revision, const std::string &sys_path) {
  bytes b(6351, 0);
  put_u16le(b.data(), revision);
  b[1056] = uint8_t(sys_path.size());
  std::memcpy(b.data() + 1057, sys_path.data(), sys_path.size());
  return b;
}

void qm_fix_crcs(bytes &b) {
  put_u32le(b.data() + 7, crc32_block(0xFFFFFFFF, 14684, b.data() + 11));
  put_u32le(b.data() + 14695, crc32_block(0xFFFFFFFF, 14695, b.data()));
}

bytes make_qm_ctl(const std::string &sys_path) {
  bytes b(14699, 0);
  std::memcpy(b.data(), "ZuVe", 5);
  put_u16le(b.data() + 5, 0x0100);
  std::memcpy(b.data() + 9406, sys_path.c_str(), sys_path.size() + 1);
  qm_fix_crcs(b);
  return b;
}

static void put_text(uint8_t *field, const std::string &s) {
  field[0] = uint8_t(s.size());
  std::memcpy(field + 1, s.data(), s.size());
}

bytes lastcall_record(const caller_spec &c) {
  bytes b(118, 0);
  b[0] = c.line;
  put_text(&b[1], c.name.substr(0, 35));
  put_text(&b[73], c.city.substr(0, 25));
  put_u16le(&b[99], c.speed);
  put_u32le(&b[101], c.times);
  put_text(&b[105], c.logon.substr(0, 5));
  put_text(&b[111], c.logoff.substr(0, 5));
  return b;
}

bytes lastcall_file(const std::vector<caller_spec> &callers) {
  bytes all;
  for (const auto &c : callers) {
    bytes r = lastcall_record(c);
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

sample_tree make_tree(const std::string &root, const std::vector<caller_spec> &callers) {
  sample_tree t{root, root + "/RA", root + "/QM"};
  make_dirs(t.ra_dir);
  make_dirs(t.qm_dir);
  write_file(t.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, t.ra_dir));
  write_file(t.qm_dir + "/SETUP.QM", make_qm_ctl(t.qm_dir + "/"));
  write_file(t.ra_dir + "/LASTCALL.BBS", lastcall_file(callers));
  return t;
}

run_result run_program(const std::string &exe, const std::vector<std::string> &args,
                       const std::string &cwd, const std::map<std::string, std::string> &env,
                       const std::vector<std::string> &unset, long file_size_limit) {
  int pipefd[2], errfd[2];
  run_result res;
  if (pipe(pipefd) != 0 || pipe(errfd) != 0) return res;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(errfd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    close(errfd[0]);
    close(errfd[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (file_size_limit > 0) {
      struct rlimit rl = {rlim_t(file_size_limit), rlim_t(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    for (const char *v : {"RA", "QM", "TASK", "QUORBINE_FAULT"}) unsetenv(v);
    for (const auto &v : unset) unsetenv(v.c_str());
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  close(errfd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) res.out.append(buf, size_t(n));
  while ((n = read(errfd[0], buf, sizeof buf)) > 0) res.err.append(buf, size_t(n));
  close(pipefd[0]);
  close(errfd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  res.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return res;
}

dos_holder::dos_holder(const std::string &path, uint8_t mode) {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(go[1]);
    close(ready[0]);
    int32_t h = dos_open(path.c_str(), mode);
    char c = h >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(go[0], &c, 1); // until the parent closes its end
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  go_ = go[1];
  char c = 0;
  held_ = read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
}

dos_holder::~dos_holder() {
  if (go_ >= 0) close(go_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

static std::string captured;
static con_writer previous_writer;

static int16_t capture_writer(const char *text) {
  captured += text;
  return 0;
}

console_capture::console_capture() {
  captured.clear();
  previous_writer = con_out;
  con_out = capture_writer;
}
console_capture::~console_capture() {
  con_out = previous_writer;
}
std::string console_capture::text() const {
  return captured;
}
void console_capture::clear() {
  captured.clear();
}
