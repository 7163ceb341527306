// The DOS services on a POSIX host: console, clock, national case and the start.
#include "dos/dos_posix.h"

#include "dos/dos.h"
#include "dos/dos_faults.h"

#include <cctype>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace posix_backend {

dos_moment moment_of(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace posix_backend

using namespace posix_backend;

void dos_wait(uint32_t microseconds) {
  sys_sleep(microseconds);
}

int64_t dos_clock_ns() {
  struct timespec ts;
  if (sys_clock(&ts) < 0) return 0;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How long a console text waits for a reader that takes nothing, as a write to a pipe or a
// device does (dos_write); after that the console counts as gone for the rest of the run.
constexpr int console_wait_ms = 2000;

void dos_write_stdout(const char *bytes, size_t n) {
  static int regular = -1; // standard output is a regular file, which holds no write
  static bool gone = false;
  if (gone) return;
  if (regular < 0) regular = sys_stdout_regular();
  int wait = console_wait_ms; // for the whole text
  while (n > 0) {
    ssize_t r = regular ? sys_write_stdout(bytes, n) : sys_write_stdout_within(bytes, n, &wait);
    if (r > 0) {
      bytes += r;
      n -= size_t(r);
    }
    if (n > 0 && !regular && wait == 0) {
      gone = true; // nobody takes it: nor is the rest of the run held
      return;
    }
    if (r <= 0) return; // nobody to tell
  }
}

bool dos_stdout_for_reader() {
  if (sys_stdout_terminal()) return true;
  // systemd sets JOURNAL_STREAM to "DEV:INO" in decimal, of the stream that it connected to
  // the journal (src/core/exec-invoke.c, build_environment()); standard output is that
  // stream only when its own device and inode are the same.
  const char *js = std::getenv("JOURNAL_STREAM");
  if (!js || !*js) return false;
  char *colon = nullptr;
  unsigned long long dev = std::strtoull(js, &colon, 10), ino = 0;
  if (colon == js || *colon != ':') return false;
  char *end = nullptr;
  ino = std::strtoull(colon + 1, &end, 10);
  if (end == colon + 1 || *end != '\0') return false;
  struct stat st;
  if (sys_fstat(1, &st) < 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

// The clock as a local moment; a clock before 1980 reads as 1980-01-01 00:00:00.00.
static dos_moment local_now(long *nsec) {
  struct timespec ts;
  if (sys_clock(&ts) < 0) ts = {};
  *nsec = ts.tv_nsec;
  dos_moment m = moment_of(ts.tv_sec);
  if (m.year < 1980) *nsec = 0;
  m = dos_clamp(m);
  if (m.second > 59) m.second = 59; // a leap second
  return m;
}

dos_moment dos_local_now(uint8_t *hundredths) {
  long ns;
  dos_moment m = local_now(&ns);
  if (hundredths) *hundredths = uint8_t(ns / 10000000);
  return m;
}

// The user's LC_CTYPE decides: a single-byte character set gives its upper-case forms.
static int host_country_upper(uint8_t table[128]) {
  const char *lc = std::getenv("LC_ALL");
  if (!lc || !*lc) lc = std::getenv("LC_CTYPE");
  if (!lc || !*lc) lc = std::getenv("LANG");
  if (!lc || !*lc || !std::strcmp(lc, "C") || !std::strcmp(lc, "POSIX")) return -1;
  if (strcasestr(lc, "utf-8") || strcasestr(lc, "utf8")) return -1; // multi-byte: none

  if (!std::setlocale(LC_CTYPE, "")) return -1;
  int n = -1;
  if (MB_CUR_MAX == 1) {
    for (int c = 0x80; c <= 0xFF; c++) {
      int u = std::toupper(c);
      table[c - 0x80] = uint8_t(u >= 0 && u <= 0xFF ? u : c);
    }
    n = 128;
  }
  std::setlocale(LC_CTYPE, "C");
  return n;
}

int (*dos_country_upper)(uint8_t table[128]) = host_country_upper;

void dos_init() {
  dos_fault_from_env();
  for (int fd = 0; fd <= 2; fd++)
    if (!sys_fd_open(fd)) sys_open("/dev/null", O_RDWR, 0); // takes the lowest free number
  std::signal(SIGXFSZ, SIG_IGN); // a write past the file-size limit comes back short
  std::signal(SIGPIPE, SIG_IGN); // a console that went away fails its writes instead
}
