// Directory searches on a host: the entries one search found, kept between its calls.
#include "dos/dos_search.h"

#include "base/bytes.h"
#include "dos/dos_error.h"

#include <cstring>

namespace {
struct search_slot {
  uint32_t generation = 0; // 0: free
  std::vector<dos_found> entries;
  size_t next = 0;
};
search_slot slots[16];
uint32_t generations = 0;
} // namespace

bool dos_search_wanted(const dos_found &f, uint8_t attr_mask) {
  uint8_t special = f.attr & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY);
  return (special & ~attr_mask) == 0;
}

static void fill_find(uint8_t *find, const dos_found &f) {
  std::memset(find + 21, 0, DOS_FIND_SIZE - 21 - 1);
  find[21] = f.attr;                  // attribute
  put_u16le(find + 22, f.time);       // packed time of last write
  put_u16le(find + 24, f.date);       // packed date of last write
  put_u32le(find + 26, f.size);       // size in bytes
  std::memcpy(find + 30, f.name, 13); // 8.3 name, NUL-terminated
}

int32_t dos_search_next(uint8_t find[DOS_FIND_SIZE]) {
  unsigned idx = get_u16le(find);
  uint32_t gen = get_u32le(find + 2);
  if (idx >= 16 || gen == 0 || slots[idx].generation != gen)
    return dos_fail(dos_error::no_more_files);
  search_slot &s = slots[idx];
  if (s.next >= s.entries.size()) {
    s = search_slot{};
    return dos_fail(dos_error::no_more_files);
  }
  fill_find(find, s.entries[s.next++]);
  return 0;
}

int32_t dos_search_start(std::vector<dos_found> entries, uint8_t find[DOS_FIND_SIZE]) {
  if (entries.empty()) return dos_fail(dos_error::no_more_files);
  unsigned idx = 0;
  for (unsigned i = 0; i < 16; i++) {
    if (slots[i].generation == 0) {
      idx = i;
      break;
    }
    if (slots[i].generation < slots[idx].generation) idx = i;
  }
  slots[idx].generation = ++generations;
  slots[idx].entries = std::move(entries);
  slots[idx].next = 0;
  std::memset(find, 0, 21);
  put_u16le(find, uint16_t(idx));
  put_u32le(find + 2, slots[idx].generation);
  return dos_search_next(find);
}
