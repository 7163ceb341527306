// Benchmark: the cost of a hand-over against starting /bin/true and against the least file
// work in plain POSIX calls (quorbine-limit, found beside QUORBINE), on small and large files
// and in a mailer directory of 100,000 files; and beside it another build of the program
// (OTHER, the package's dynamic one), on small files and with nothing new; and the build that
// skips every forcing (quorbine-unforced, beside QUORBINE), for what forcing costs.
// quorbine-bench QUORBINE WORKDIR [REPETITIONS [OTHER]]
#include "base/bytes.h"
#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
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
                                // caller is new again for the limit's date test
  std::string lastcall;         // when not empty, a new caller is appended before each run,
                                // as the BBS writes one after each call
  std::string lock_base;        // made before each run and removed after when not empty:
                                // dosemu2's lock directories are then followed
  std::vector<long> ns;
  long syscalls = -1;
  std::map<std::string, long> calls; // system call -> count, of one run
  scenario(std::string n, std::vector<std::string> a, std::vector<std::string> e, std::string st,
           std::string lb = "")
      : name(std::move(n)), argv(std::move(a)), env(std::move(e)), stamp(std::move(st)),
        lock_base(std::move(lb)) {}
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
  if (!s.lastcall.empty()) { // the last caller again, with the next call count: a new record
    static uint32_t calls = 1000;
    int fd = open(s.lastcall.c_str(), O_RDWR | O_APPEND);
    unsigned char rec[118];
    off_t end = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
    if (end >= 118 && pread(fd, rec, sizeof rec, end - 118) == 118) {
      put_u32le(rec + 101, ++calls);
      if (write(fd, rec, sizeof rec) != 118) std::perror(s.lastcall.c_str());
    }
    if (fd >= 0) close(fd);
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

// Counts the system calls of one run with strace -c -f, in all and by name.
void count_syscalls(scenario &s, const std::string &strace, const std::string &out) {
  run_once(s, {strace, "-f", "-c", "-o", out, "--"});
  FILE *f = std::fopen(out.c_str(), "r");
  if (!f) return;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    // "100.00    0.000123           1       123        4 total": the calls column, then the
    // errors column, which is empty when there are none.
    double pct, secs;
    long usecs, n, errors;
    char name[64];
    if (std::sscanf(line, "%lf %lf %ld %ld %ld %63s", &pct, &secs, &usecs, &n, &errors, name) !=
            6 &&
        std::sscanf(line, "%lf %lf %ld %ld %63s", &pct, &secs, &usecs, &n, name) != 5)
      continue;
    if (std::strcmp(name, "total") == 0)
      s.syscalls = n;
    else
      s.calls[name] = n;
  }
  std::fclose(f);
}

// A tree as a DOS installation has it: its configuration names drive C:, which DOSDRIVE_C
// maps to the tree's root, and the directories are spelled as the files name them.
enum tree_kind { SMALL, LARGE_FILES, LARGE_DIR };

sample_tree make(const std::string &root, tree_kind kind) {
  caller_spec c;
  sample_tree t = make_tree(root, {c, c, c});
  write_file(t.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, "C:\\RA"));
  write_file(t.qm_dir + "/SETUP.QM", make_qm_ctl("C:\\QM\\"));
  write_file(t.qm_dir + "/LASTCALL.QM", bytes(84, 0));
  if (kind == LARGE_FILES) {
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
  } else if (kind == LARGE_DIR) {
    // A mailer directory of 100,000 other files, its own files spelled in lower case on disk
    // as a DOS emulator or an archiver that lower-cases names leaves them.
    write_file(t.qm_dir + "/inbound.his", {});
    std::rename((t.qm_dir + "/LASTCALL.QM").c_str(), (t.qm_dir + "/lastcall.qm").c_str());
    std::rename((t.qm_dir + "/SETUP.QM").c_str(), (t.qm_dir + "/setup.qm").c_str());
    for (int i = 0; i < 100000; i++) {
      char name[32];
      std::snprintf(name, sizeof name, "/%08d.pkt", i);
      int fd = open((t.qm_dir + name).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) {
        std::perror(name);
        break;
      }
      close(fd);
    }
  }
  return t;
}

// The limit's arguments for a tree: its files by their host names.
std::vector<std::string> limit_args(const std::string &limit, const sample_tree &t) {
  return {limit,
          t.ra_dir + "/CONFIG.RA",
          t.qm_dir + "/SETUP.QM",
          t.ra_dir + "/LASTCALL.BBS",
          t.ra_dir + "/QUORBINE.TIM",
          t.qm_dir + "/INBOUND.HIS",
          t.qm_dir + "/LASTCALL.QM",
          t.root + "/T.TXT"};
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorbine-bench QUORBINE WORKDIR [REPETITIONS [OTHER]]\n");
    return 2;
  }
  std::string exe = argv[1], work = argv[2];
  std::string limit = exe.substr(0, exe.find_last_of('/') + 1) + "quorbine-limit";
  std::string unforced = exe.substr(0, exe.find_last_of('/') + 1) + "quorbine-unforced";
  int reps = argc > 3 ? std::atoi(argv[3]) : 300;
  sample_tree small = make(work + "/small", SMALL), large = make(work + "/large", LARGE_FILES);
  sample_tree idle = make(work + "/idle", SMALL), many = make(work + "/many", LARGE_DIR);
  sample_tree emu = make(work + "/emu", SMALL), lim = make(work + "/limit", SMALL);
  sample_tree loose = make(work + "/unforced", SMALL);
  std::vector<std::string> args = {exe, "/lastcall", "/textfile=C:\\T.TXT"};
  std::vector<std::string> unforced_args = args;
  unforced_args[0] = unforced;
  auto env_of = [](const sample_tree &t) {
    return std::vector<std::string>{"DOSDRIVE_C=" + t.root, "RA=C:\\RA", "QM=C:\\QM"};
  };
  std::vector<scenario> all = {
      {"/bin/true", {"/bin/true"}, {}, ""},
      {"limit: the same file work in plain POSIX calls, small files",
       limit_args(limit, lim),
       {},
       lim.ra_dir + "/QUORBINE.TIM"},
      {"hand-over, small files", args, env_of(small), small.ra_dir + "/QUORBINE.TIM"},
      {"hand-over, 100 MB LASTCALL.BBS, 1 GiB history", args, env_of(large),
       large.ra_dir + "/QUORBINE.TIM"},
      {"hand-over, 100,000 other files in the mailer directory, lower-case names", args,
       env_of(many), many.ra_dir + "/QUORBINE.TIM"},
      {"nothing new", args, env_of(idle), ""},
      {"hand-over, small files, without forcing (bench build only)", unforced_args, env_of(loose),
       loose.ra_dir + "/QUORBINE.TIM"},
  };
  enum { TRUE, LIMIT, SMALL_RUN, LARGE_RUN, MANY_RUN, IDLE_RUN, UNFORCED_RUN };
  if (access(unforced.c_str(), X_OK) != 0) all.pop_back(); // no such build beside QUORBINE
  // dosemu2's base directory for this user; taken for the run only when no emulator has it.
  std::string lock_base = "/tmp/dosemu2_" + std::to_string(getuid());
  struct stat st;
  if (stat(lock_base.c_str(), &st) == 0)
    std::fprintf(stderr, "%s exists: dosemu2's lock directories are followed in every run\n",
                 lock_base.c_str());
  else
    all.push_back(scenario("the same, small files, dosemu2 lock directories followed", args,
                           env_of(emu), emu.ra_dir + "/QUORBINE.TIM", lock_base));
  // The other build on trees of its own, its runs interleaved with the rest.
  size_t other_small = 0, other_idle = 0;
  sample_tree idle_other = idle; // the other build's idle tree, when there is one
  if (argc > 4) {
    std::vector<std::string> other_args = args;
    other_args[0] = argv[4];
    sample_tree small2 = make(work + "/small2", SMALL);
    idle_other = make(work + "/idle2", SMALL);
    const sample_tree &idle2 = idle_other;
    other_small = all.size();
    all.push_back(scenario("the other build: hand-over, small files", other_args, env_of(small2),
                           small2.ra_dir + "/QUORBINE.TIM"));
    other_idle = all.size();
    all.push_back(scenario("the other build: nothing new", other_args, env_of(idle2), ""));
  }
  // quorbine hands over the callers after the one its stamp remembers: its runs get a new
  // caller each, not an older stamp.
  for (auto &s : all)
    if (s.argv[0] != limit && !s.stamp.empty()) {
      s.lastcall = s.stamp.substr(0, s.stamp.find_last_of('/') + 1) + "LASTCALL.BBS";
      s.stamp.clear();
    }
  if (chdir(work.c_str()) != 0) return 1;
  // The idle trees' callers were written an hour ago, as on a BBS between calls, and are
  // handed over once; from then on nothing is new.
  for (const sample_tree *t : {&idle, &idle_other}) {
    timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, (t->ra_dir + "/LASTCALL.BBS").c_str(), old, 0);
  }
  run_once(all[IDLE_RUN]);
  if (other_idle) run_once(all[other_idle]);
  for (auto &s : all) run_once(s); // warm the caches
  for (int r = 0; r < reps; r++)
    for (auto &s : all) s.ns.push_back(run_once(s));
  const char *strace = std::getenv("STRACE");
  for (auto &s : all)
    if (strace && *strace) count_syscalls(s, strace, work + "/strace.out");

  long base = median(all[TRUE].ns), small_ns = median(all[SMALL_RUN].ns);
  std::printf("%d runs each, interleaved; medians of wall time from spawn to exit\n\n", reps);
  std::printf("| run | median | to /bin/true | to small hand-over | system calls |\n");
  std::printf("|---|---|---|---|---|\n");
  for (auto &s : all) {
    long m = median(s.ns);
    std::printf("| %s | %ld us | %.2f | %.2f | %ld |\n", s.name.c_str(), m / 1000,
                double(m) / double(base), double(m) / double(small_ns), s.syscalls);
  }
  auto ratio = [&](int a, int b) { return double(median(all[a].ns)) / double(median(all[b].ns)); };
  std::printf("\nlarge directory to small one: %.2f (target 1.20)\n", ratio(MANY_RUN, SMALL_RUN));
  std::printf("small hand-over to the limit: %.2f (target 1.30)\n", ratio(SMALL_RUN, LIMIT));
  if (all.size() > UNFORCED_RUN && all[UNFORCED_RUN].argv[0] == unforced)
    std::printf("forcing: %+ld us a small hand-over (%.2f times the one without)\n",
                (median(all[SMALL_RUN].ns) - median(all[UNFORCED_RUN].ns)) / 1000,
                ratio(SMALL_RUN, UNFORCED_RUN));

  // The two builds side by side: what the other one's start costs more or less.
  if (other_small) {
    std::printf("\nthis build: %s\nother build: %s\n\n", exe.c_str(), argv[4]);
    std::printf("| run | this build | other build | difference | ratio | system calls |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (auto [mine, other] : {std::pair<size_t, size_t>{SMALL_RUN, other_small},
                               std::pair<size_t, size_t>{IDLE_RUN, other_idle}}) {
      long a = median(all[mine].ns), b = median(all[other].ns);
      std::printf("| %s | %ld us | %ld us | %+ld us | %.2f | %ld / %ld |\n", all[mine].name.c_str(),
                  a / 1000, b / 1000, (b - a) / 1000, double(b) / double(a), all[mine].syscalls,
                  all[other].syscalls);
    }
  }

  // One run's system calls by name, the hand-overs beside the limit.
  if (all[LIMIT].syscalls < 0) return 0;
  std::map<std::string, long> names;
  for (int i : {LIMIT, SMALL_RUN, MANY_RUN})
    for (auto &[name, n] : all[i].calls) names[name] += n;
  std::printf("\n| system call | limit | hand-over, small | hand-over, 100,000 files |\n");
  std::printf("|---|---|---|---|\n");
  for (auto &[name, n] : names)
    std::printf("| %s | %ld | %ld | %ld |\n", name.c_str(), all[LIMIT].calls[name],
                all[SMALL_RUN].calls[name], all[MANY_RUN].calls[name]);
  std::printf("| total | %ld | %ld | %ld |\n", all[LIMIT].syscalls, all[SMALL_RUN].syscalls,
              all[MANY_RUN].syscalls);
  return 0;
}
