// The least file work of a hand-over in plain POSIX calls: what the benchmark measures
// quorbine against. No DOS names, no sharing modes, no checks, no way back after a failure.
// quorbine-limit CONFIG SETUP LASTCALL_BBS STAMP HISTORY LASTCALL_QM TEXTFILE
#include "version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a file, reads n bytes from its start into buf and closes it; false on a failure.
bool read_whole(const char *path, char *buf, size_t n) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = read(fd, buf, n) >= 0;
  close(fd);
  return ok;
}

// Opens a file for appending, creating it when missing, writes the bytes and closes it.
bool append(const char *path, const char *bytes, size_t n) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write(fd, bytes, n) == ssize_t(n);
  close(fd);
  return ok;
}

char config[6351], setup[14699], record[118];
const char history_record[102] = {}, lastcall_record[84] = {};
const char text_line[] = "10:00-10:20  John Doe, Springfield                             "
                         "2400     42   1\r\n";
const char console[] =
    "QUORBINE " QUORBINE_VERSION " - RA user ==\x10 QM's inbound history\r\r\n\r\r\n"
    "Added user 'John Doe' to INBOUND.HIS and LASTCALL.QM\r\r\n";

} // namespace

int main(int argc, char **argv) {
  if (argc != 8) return 2;
  const char *cfg = argv[1], *qm = argv[2], *bbs = argv[3], *stamp = argv[4], *his = argv[5],
             *last = argv[6], *text = argv[7];
  if (!read_whole(cfg, config, sizeof config) || !read_whole(qm, setup, sizeof setup)) return 3;

  // The freshness test: the last-caller file against the stamp.
  struct stat b, s;
  if (stat(bbs, &b) != 0) return 1;
  if (stat(stamp, &s) == 0 && b.st_mtime <= s.st_mtime) return 0;

  // The last whole record, found from the size that the status gave.
  off_t records = b.st_size / off_t(sizeof record);
  if (records == 0) return 0;
  int fd = open(bbs, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  bool got = pread(fd, record, sizeof record, (records - 1) * off_t(sizeof record)) ==
             ssize_t(sizeof record);
  close(fd);
  if (!got) return 1;

  if (!append(his, history_record, sizeof history_record)) return 1;
  fd = open(last, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  got = pwrite(fd, lastcall_record, sizeof lastcall_record, 0) == ssize_t(sizeof lastcall_record);
  close(fd);
  if (!got || !append(text, text_line, sizeof text_line - 1)) return 1;
  if (write(1, console, sizeof console - 1) < 0) return 1;

  fd = open(stamp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}
