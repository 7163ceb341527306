// DOS sharing modes on a POSIX host: every active convention is tested, then claimed.
#include "dos/share.h"

#include "dos/dos_faults.h"
#include "dos/host_posix.h"

#include <iterator>

static const share_unit *const units[] = {&share_markers, &share_classic, &share_lockdir};
constexpr int UNITS = int(std::size(units));

static unsigned wanted = ~0u; // share_only
static int known = -1;        // the active units as a mask, once asked

static unsigned active_units() {
  if (known < 0) {
    known = 0;
    for (int i = 0; i < UNITS; i++)
      if ((wanted & (1u << i)) && units[i]->active()) known |= 1 << i;
  }
  return unsigned(known);
}

void share_only(unsigned mask) {
  wanted = mask;
  known = -1;
}

dos_error share_admit(const share_file &f, uint8_t mode) {
  unsigned on = active_units();
  dos_error r = dos_error::none;
  int entered = 0;
  for (; entered < UNITS && r == dos_error::none; entered++)
    if ((on & (1u << entered)) && units[entered]->enter) r = units[entered]->enter(f);
  if (r != dos_error::none) entered--; // that one did not enter
  for (int i = 0; i < UNITS && r == dos_error::none; i++)
    if (on & (1u << i)) r = units[i]->test(f, mode);
  if (r == dos_error::none) dos_fault_point("share-tested"); // between test and claim
  for (int i = 0; i < UNITS && r == dos_error::none; i++) {
    if (!(on & (1u << i))) continue;
    r = units[i]->claim(f, mode);
    if (r != dos_error::none)
      for (int j = 0; j < i; j++)
        if (on & (1u << j)) units[j]->release(f.fd);
  }
  for (int i = entered - 1; i >= 0; i--)
    if ((on & (1u << i)) && units[i]->enter) units[i]->leave();
  return r;
}

int share_close(int fd) {
  unsigned on = active_units();
  int r = posix_host::sys_close(fd);
  for (int i = 0; i < UNITS; i++)
    if ((on & (1u << i)) && units[i]->closed) units[i]->closed(fd);
  return r;
}
