// Benchmark: the cost of a hand-over against starting /bin/true, on small and large files.
// quorbine-bench QUORBINE WORKDIR [REPETITIONS]
#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct scenario {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env; // NAME=VALUE, added to this process's environment
  std::string stamp;            // dated back before each run when not empty, so that the
                                // caller is new again, as after each call on a BBS
  std::string lock_base;        // made before each run and removed after when not empty:
                                // dosemu2's lock directories are then followed
  std::vector<long> ns;
  long syscalls = -1;
};

std::vector<char *> c_strings(std::vector<std::string> &v) {
  std::vector<char *> out;
  for (auto &s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts the program with its output to /dev/null and waits; gives the wall time in ns.
long run_once(scenario &s, const std::vector<std::string> &prefix = {}) {
  std::vector<std::string> args = prefix;
  args.insert(args.end(), s.argv.begin(), s.argv.end());
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) env.emplace_back(*e);
  env.insert(env.end(), s.env.begin(), s.env.end());
  auto argv = c_strings(args), envp = c_strings(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!s.stamp.empty()) {
    timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, s.stamp.c_str(), old, 0);
  }
  if (!s.lock_base.empty()) mkdir(s.lock_base.c_str(), 0755);
  timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status;
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &b);
  posix_spawn_file_actions_destroy(&fa);
  if (!s.lock_base.empty()) rmdir(s.lock_base.c_str()); // empty again after the run
  return (b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec);
}

long median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Counts the system calls of one run with strace -c -f.
long count_syscalls(scenario &s, const std::string &strace, const std::string &out) {
  run_once(s, {strace, "-f", "-c", "-o", out, "--"});
  FILE *f = std::fopen(out.c_str(), "r");
  if (!f) return -1;
  char line[512];
  long calls = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (!std::strstr(line, "total")) continue;
    // "100.00    0.000123           1       123        4 total": the calls column.
    double pct, secs;
    long usecs, n;
    if (std::sscanf(line, "%lf %lf %ld %ld", &pct, &secs, &usecs, &n) == 4) calls = n;
  }
  std::fclose(f);
  return calls;
}

// A tree as a DOS installation has it: its configuration names drive C:, which DOSDRIVE_C
// maps to the tree's root, and the directories are spelled as the files name them.
sample_tree make(const std::string &root, bool large) {
  caller_spec c;
  sample_tree t = make_tree(root, {c, c, c});
  write_file(t.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, "C:\\RA"));
  write_file(t.qm_dir + "/SETUP.QM", make_qm_ctl("C:\\QM\\"));
  write_file(t.qm_dir + "/LASTCALL.QM", bytes(84, 0));
  if (large) {
    // 100 MB of last-caller records and a 1 GiB history file, both sparse but for their ends.
    std::string bbs = t.ra_dir + "/LASTCALL.BBS";
    long records = 100L * 1000 * 1000 / 118;
    int fd = open(bbs.c_str(), O_WRONLY);
    bytes rec = lastcall_record(c);
    if (fd < 0 || ftruncate(fd, off_t(records) * 118) != 0 ||
        pwrite(fd, rec.data(), rec.size(), off_t(records - 1) * 118) != 118)
      std::perror("LASTCALL.BBS");
    close(fd);
    fd = open((t.qm_dir + "/INBOUND.HIS").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, 1L << 30) != 0) std::perror("INBOUND.HIS");
    close(fd);
    fd = open((root + "/T.TXT").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, 1L << 30) != 0) std::perror("T.TXT");
    close(fd);
  }
  return t;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorbine-bench QUORBINE WORKDIR [REPETITIONS]\n");
    return 2;
  }
  std::string exe = argv[1], work = argv[2];
  int reps = argc > 3 ? std::atoi(argv[3]) : 300;
  sample_tree small = make(work + "/small", false), large = make(work + "/large", true);
  sample_tree idle = make(work + "/idle", false), emu = make(work + "/emu", false);
  std::vector<std::string> args = {exe, "/lastcall", "/textfile=C:\\T.TXT"};
  auto env_of = [](const sample_tree &t) {
    return std::vector<std::string>{"DOSDRIVE_C=" + t.root, "RA=C:\\RA", "QM=C:\\QM"};
  };
  std::vector<scenario> all = {
      {"/bin/true", {"/bin/true"}, {}, "", "", {}},
      {"hand-over, small files", args, env_of(small), small.ra_dir + "/QUORBINE.TIM", "", {}},
      {"hand-over, 100 MB LASTCALL.BBS, 1 GiB history",
       args,
       env_of(large),
       large.ra_dir + "/QUORBINE.TIM",
       "",
       {}},
      {"nothing new", args, env_of(idle), "", "", {}},
  };
  // dosemu2's base directory for this user; taken for the run only when no emulator has it.
  std::string lock_base = "/tmp/dosemu2_" + std::to_string(getuid());
  struct stat st;
  if (stat(lock_base.c_str(), &st) == 0)
    std::fprintf(stderr, "%s exists: dosemu2's lock directories are followed in every run\n",
                 lock_base.c_str());
  else
    all.push_back({"the same, small files, dosemu2 lock directories followed",
                   args,
                   env_of(emu),
                   emu.ra_dir + "/QUORBINE.TIM",
                   lock_base,
                   {}});
  if (chdir(work.c_str()) != 0) return 1;
  run_once(all[3]); // hands the idle tree's caller over once; from then on nothing is new
  for (auto &s : all) run_once(s); // warm the caches
  for (int r = 0; r < reps; r++)
    for (auto &s : all) s.ns.push_back(run_once(s));
  const char *strace = std::getenv("STRACE");
  for (auto &s : all)
    if (strace && *strace) s.syscalls = count_syscalls(s, strace, work + "/strace.out");

  long base = median(all[0].ns), small_ns = median(all[1].ns);
  std::printf("%d runs each, interleaved; medians of wall time from spawn to exit\n\n", reps);
  std::printf("| run | median | to /bin/true | to small hand-over | system calls |\n");
  std::printf("|---|---|---|---|---|\n");
  for (auto &s : all) {
    long m = median(s.ns);
    std::printf("| %s | %ld us | %.2f | %.2f | %ld |\n", s.name.c_str(), m / 1000,
                double(m) / double(base), double(m) / double(small_ns), s.syscalls);
  }
  return 0;
}
