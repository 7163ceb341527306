// Fuzz target: the switch parser over arbitrary argument words and tables: the program's own
// rows and rows of every other kind.
#include "caller/run.h"
#include "getpar/getpar.h"
#include "support/console.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

static int16_t quiet(const char *) {
  return 0;
}
static int16_t handler(int16_t count, char **words) {
  return count > 0 && words[0] ? 1 : 0;
}

static uint16_t flag2;
static uint32_t flag4, number;
static uint8_t flag1, odd[3];
static char text[81], small[1], ch;
static run_switches program;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  con_out = quiet;
  if (size < 4) return 0;
  // The first four bytes vary the rows' kinds and sizes; the rest are NUL-separated words.
  uint32_t knobs;
  std::memcpy(&knobs, data, 4);
  static const uint32_t kinds[] = {GP_STRING, GP_CHAR, GP_SIGNED, GP_HEX, GP_UNSIGNED, 0};
  static const uint16_t sizes[] = {0, 1, 2, 3, 4, 81};
  uint32_t kind = kinds[knobs % 6], case_bits = (knobs >> 3) & (GP_UPPER | GP_LOWER);
  uint16_t size_v = sizes[(knobs >> 8) % 6];
  void *target = size_v == 81  ? static_cast<void *>(text)
                 : size_v == 0 ? static_cast<void *>(small)
                 : size_v == 3 ? static_cast<void *>(odd)
                               : static_cast<void *>(&number);
  if (kind == GP_STRING && size_v != 81) size_v = size_v > 1 ? 1 : size_v, target = small;
  if (kind == GP_CHAR) target = &ch, size_v = 1; // a row's size is its target's
  uint16_t flag_size = uint16_t(1 + (knobs >> 12) % 4);
  void *flag_target = flag_size == 1   ? static_cast<void *>(&flag1)
                      : flag_size == 2 ? static_cast<void *>(&flag2)
                      : flag_size == 3 ? static_cast<void *>(odd)
                                       : static_cast<void *>(&flag4);
  getpar_entry table[] = {
      program.table[0],
      program.table[1],
      {"value", GP_VALUE | GP_NO | GP_UN | kind | case_bits, target, size_v, 0, nullptr, "v"},
      {"flag", GP_UN | ((knobs & 0x10000) ? GP_HIDDEN : 0), flag_target, flag_size, knobs, nullptr,
       nullptr},
      {"usage", (knobs & 0x20000) ? GP_USAGE_LINE : GP_HIDDEN, "PROG [switches]", 0, 0, nullptr,
       nullptr},
      {"help", (knobs & 0x40000) ? GP_HELP : 0, &flag1, 1, 1, nullptr, "h"},
      {"run", GP_COMMAND, handler, 0, 0, nullptr, "r"},
      {"runner", GP_COMMAND, handler, 0, 0, nullptr, nullptr},
      {"param", (knobs & 0x80000) ? GP_PARAM | kind : GP_HIDDEN, target, size_v, 0, nullptr,
       nullptr},
      {nullptr, 0, {}, 0, 0, nullptr, nullptr},
  };
  std::vector<std::string> words{"prog"};
  std::string cur;
  for (size_t i = 4; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(cur);
      cur.clear();
    } else {
      cur += char(data[i]);
    }
  }
  words.push_back(cur);
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  int16_t index = 1;
  int16_t r = getpar(table, argv.data(), index, int16_t(argv.size()));
  if (r == 0 && index != int16_t(argv.size())) __builtin_trap();
  if (std::strlen(getpar_last_message) > 255 || text[80] != 0) __builtin_trap();
  if (program.textfile[sizeof program.textfile - 1] != 0) __builtin_trap();
  getpar_switch_list(table);
  getpar_usage(table);
  return 0;
}
