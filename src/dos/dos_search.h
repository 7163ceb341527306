// Directory searches on a host: the entries one search found, kept between its calls.
#pragma once

#include "dos/dos.h"

#include <cstdint>
#include <vector>

// One entry as a DOS search shows it.
struct dos_found {
  char name[13]; // 8.3 name, NUL-terminated
  uint8_t attr;
  uint16_t time, date; // packed local time and date of the last write
  uint32_t size;
};

// Hidden, system and directory entries are found only when the mask asks for them.
bool dos_search_wanted(const dos_found &f, uint8_t attr_mask);
// Keeps the entries in a slot of this process and fills the find record with the first;
// -18 (no more files) when there are none. The record carries the slot's number and
// generation in its DOS-private first 21 bytes; the oldest search gives way when all
// slots are taken.
int32_t dos_search_start(std::vector<dos_found> entries, uint8_t find[DOS_FIND_SIZE]);
int32_t dos_search_next(uint8_t find[DOS_FIND_SIZE]);
