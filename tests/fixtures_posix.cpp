// Fixture builders on a POSIX host: programs run as child processes, times, environment.
#include "fixtures.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string host_file(const std::string &path) {
  return path;
}

// The two system directories come after PATH's own, so a program found in PATH wins. With PATH
// "/bin" the search string is 20 characters long, and at goes 0, 5, 15, then 21, which ends the
// loop. An empty element stands for the current directory; an unset PATH yields one at the front.
std::string find_program(const std::string &name) {
  const char *env = std::getenv("PATH");
  std::string path = std::string(env ? env : "") + ":/usr/sbin:/sbin";
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    std::string exe = (dir.empty() ? "." : dir) + "/" + name;
    if (access(exe.c_str(), X_OK) == 0) return exe;
    at = end + 1;
  }
  return "";
}

// Set by unprivileged_scope and read by child's constructor. It is a flag, not a count, so the end
// of one scope ends the effect for all.
static bool unprivileged = false;
// Root's tests run nobody's programs as copies in a scratch tree of the scope's, reachable
// from anywhere: a clone below a private directory such as /root (mode 0700) is not.
static std::unique_ptr<scratch_dir> nobody_area;
static std::map<std::string, std::string> nobody_copies; // program -> its copy

unprivileged_scope::unprivileged_scope() {
  unprivileged = true;
}
unprivileged_scope::~unprivileged_scope() {
  unprivileged = false;
  // The map must not outlive the directory: a later scope would be handed paths of removed copies.
  nobody_copies.clear();
  nobody_area.reset();
}

// The program that nobody runs for exe: a copy of it, or "" with the reason in why.
static std::string nobody_program(const std::string &exe, std::string *why) {
  // One copy serves all runs of a program within a scope. A failed copy is not remembered, so the
  // next run tries again.
  if (auto at = nobody_copies.find(exe); at != nobody_copies.end()) return at->second;
  if (!nobody_area) nobody_area = std::make_unique<scratch_dir>();
  std::string dir = nobody_area->path(), copy = dir + "/" + exe.substr(exe.find_last_of('/') + 1);
  std::error_code ec;
  if (dir.empty() || chmod(dir.c_str(), 0755) != 0 ||
      !std::filesystem::copy_file(exe, copy, std::filesystem::copy_options::overwrite_existing,
                                  ec) ||
      chmod(copy.c_str(), 0755) != 0) {
    *why = "cannot copy " + exe + " for nobody into " + dir + ": " +
           (ec ? ec.message() : std::strerror(errno)) + "\n";
    return "";
  }
  return nobody_copies[exe] = copy;
}

// Each entry of a tree, the tree's top included, as a link does not lead.
static void each_entry(const std::string &path,
                       const std::function<void(const std::string &, const struct stat &)> &f) {
  struct stat st;
  // lstat looks at a link itself, so chmod and chown never reach a target outside the tree. A
  // missing path is passed over silently.
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  // Called before the directory is opened, so a mode set by f already applies when its entries are
  // read.
  f(path, st);
  if (!S_ISDIR(st.st_mode)) return;
  if (DIR *d = opendir(path.c_str())) {
    while (struct dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
        each_entry(path + "/" + e->d_name, f);
    closedir(d);
  }
}

void open_to_all(const std::string &path) {
  each_entry(path, [](const std::string &p, const struct stat &st) {
    // Files gain read and write for everybody but keep their execute bits: 0600 becomes 0666, 0755
    // becomes 0777.
    chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0777 : (st.st_mode & 0777) | 0666);
  });
}

void give_to_nobody(const std::string &path) {
  open_to_all(path);
  if (getuid() != 0) return;
  each_entry(path, [](const std::string &p, const struct stat &) {
    (void)!chown(p.c_str(), 65534, 65534);
  });
}

void give_back(const std::string &path) {
  if (getuid() != 0) return;
  each_entry(path, [](const std::string &p, const struct stat &st) {
    if (chown(p.c_str(), 0, 0) != 0) return;
    // Takes write permission from group and others and adds nothing to a file: 0777 becomes 0755,
    // 0666 becomes 0644.
    chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0755 : st.st_mode & 0755);
  });
}

struct child::host {
  // Above 0 only from a successful fork until wait() has collected the process; otherwise wait()
  // just returns the stored result.
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  run_result result;
};

child::child(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
             const std::map<std::string, std::string> &env, long file_size_limit,
             unsigned time_limit)
    : h_(new host) {
  bool to_nobody = unprivileged && getuid() == 0;
  std::string program = to_nobody ? nobody_program(exe, &h_->result.err) : exe;
  if (program.empty()) return; // no process: exit code -1, the reason as its error output
  int in[2], out[2], err[2];
  // Close-on-exec, so that another child started meanwhile holds no end of these pipes.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  h_->pid = fork();
  if (h_->pid == 0) {
    // The duplicates at 0, 1 and 2 do not inherit close-on-exec, so they stay open in the program
    // while the original descriptors go.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (file_size_limit > 0) {
      struct rlimit rl = {rlim_t(file_size_limit), rlim_t(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    // Cleared before env is applied, so a value that the test passes for one of these names
    // survives.
    for (const char *v : {"RA", "QM", "TASK", "DOSDRIVE_C", "QUORBINE_FAULT"}) unsetenv(v);
    if (time_limit > 0) alarm(time_limit); // survives the exec
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (to_nobody) { // to nobody, with no supplementary groups
      // The user changes last: once root is given up, the groups can no longer be changed.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Said on the program's standard error, which the test shows with its failure.
    dprintf(2, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    // _exit, unlike exit, does not flush the stdio buffers copied from the parent, whose pending
    // output would otherwise appear twice.
    _exit(127);
  }
  // The parent drops the child's ends. If it kept the write ends of out and err, its own reads
  // would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  h_->in = in[1];
  h_->out = out[0];
  h_->err = err[0];
}

child::~child() {
  // A test that never calls wait() still collects its process here, blocking until it ends.
  if (h_->pid > 0) wait();
  delete h_;
}

std::string child::read_some() {
  char buf[4096];
  ssize_t n;
  // A single successful read, so at most 4096 bytes a call; an empty string means end of output or
  // an error. The piece is also added to the result, so wait() returns the whole output.
  do n = read(h_->out, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  std::string s = n > 0 ? std::string(buf, size_t(n)) : "";
  h_->result.out += s;
  return s;
}

void child::close_input() {
  if (h_->in >= 0) close(h_->in);
  // Makes a second call harmless: run_program closes the input, then wait() does so again.
  h_->in = -1;
}

run_result child::wait() {
  if (h_->pid <= 0) return h_->result;
  // Comes before the reads, because a program that reads its input to the end would otherwise
  // never finish.
  close_input();
  char buf[4096];
  ssize_t n;
  while ((n = read(h_->out, buf, sizeof buf)) > 0) h_->result.out.append(buf, size_t(n));
  while ((n = read(h_->err, buf, sizeof buf)) > 0) h_->result.err.append(buf, size_t(n));
  close(h_->out);
  close(h_->err);
  int status = 0;
  waitpid(h_->pid, &status, 0);
  h_->pid = -1;
  // An exit status of 3 gives 3; an end by SIGALRM, signal 14, gives 142.
  h_->result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return h_->result;
}

std::string stdout_of(const std::function<void()> &f) {
  // Text already buffered goes to the real output first; otherwise it could land in the pipe.
  fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return "";
  int saved = dup(1);
  dup2(fds[1], 1);
  close(fds[1]);
  f();
  // Restoring descriptor 1 also closes this process's last write end of the pipe, which lets the
  // loop below reach end of file.
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  return out;
}

void set_mtime(const std::string &path, time_t when) {
  // Access and modification time are both set, to a whole second.
  struct timespec ts[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

time_t get_mtime(const std::string &path) {
  struct stat st;
  // A file that cannot be examined gives 0, the same as one dated at the epoch.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

void set_env(const std::string &name, const std::string &value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string &name) {
  unsetenv(name.c_str());
}

struct tm local_time(time_t t) {
  struct tm r;
  localtime_r(&t, &r);
  return r;
}

time_t utc_seconds(struct tm t) {
  // timegm may normalise the fields it is given, which here changes only the by-value copy. For a
  // zone one hour ahead of UTC, utc_seconds(local_time(t)) is t + 3600.
  return timegm(&t);
}
