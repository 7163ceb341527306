/* dosbox-hold PATH MODE: opens a file as DOSBox-X opens one for a DOS program on a local
 * drive with its sharing on, with a DOS open mode (a decimal number): the host's open, then
 * its test of the lock on the byte at 0x100000000 and the lock it takes there. Says "y" or "n"
 * and holds the file until its standard input ends. A stand-in for the emulator, written from
 * the behaviour of localDrive::FileOpen and share() (src/dos/drive_local.cpp, lines 1504-1640
 * at commit 33d74f1 of DOSBox-X); it shares no code with quorbine. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* A lock of type on the one byte, or the test for one (cmd F_GETLK). */
static int lock_byte(int fd, int cmd, struct flock *fl) {
  fl->l_whence = SEEK_SET;
  fl->l_start = 0x100000000LL;
  fl->l_len = 1;
  fl->l_pid = 0;
  return fcntl(fd, cmd, fl);
}

/* share(): whether the open may stay, after taking its lock. */
static int share(int fd, int access, int sharing) {
  struct flock fl;
  fl.l_type = F_WRLCK;
  if (lock_byte(fd, F_GETLK, &fl) == -1) return 1;
  /* a read lock refuses writers, a write lock readers */
  if ((fl.l_type == F_RDLCK && access != O_RDONLY) || (fl.l_type == F_WRLCK && access != O_WRONLY))
    return 0;
  switch (sharing) {
  case 0: /* compatibility: no lock, refused by a write lock */
    if (fl.l_type == F_WRLCK) return 0;
    return 1;
  case 4: /* deny none: no lock */
    return 1;
  case 2: /* deny write: a read lock unless it only writes */
    if (fl.l_type == F_WRLCK) return 0;
    if (access == O_WRONLY) return 1;
    fl.l_type = F_RDLCK;
    break;
  case 3: /* deny read: a write lock unless it only reads */
    if (fl.l_type == F_RDLCK) return 0;
    if (access == O_RDONLY) return 1;
    fl.l_type = F_WRLCK;
    break;
  case 1: /* deny all: refused by any lock */
    if (fl.l_type == F_WRLCK || fl.l_type == F_RDLCK) return 0;
    fl.l_type = access == O_RDONLY ? F_RDLCK : F_WRLCK;
    break;
  default:
    return 0;
  }
  lock_byte(fd, F_SETLK, &fl); /* its result does not count */
  return 1;
}

int main(int argc, char **argv) {
  int mode, access, fd;
  if (argc != 3) {
    fprintf(stderr, "usage: dosbox-hold PATH MODE\n");
    return 2;
  }
  mode = atoi(argv[2]);
  access = (mode & 0xF) == 1 ? O_WRONLY : (mode & 0xF) == 2 ? O_RDWR : O_RDONLY;
  fd = open(argv[1], access);
  if (fd >= 0 && !share(fd, access, (mode >> 4) & 7)) {
    close(fd);
    fd = -1;
  }
  if (write(1, fd >= 0 ? "y" : "n", 1) != 1) return 1;
  while (getchar() != EOF) {
  }
  if (fd >= 0) close(fd);
  return 0;
}
