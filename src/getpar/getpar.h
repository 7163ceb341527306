// GETPAR: a table-driven parser of command-line switches, commands and parameters.
#pragma once

#include <string>

#include <cstdint>

// A command's handler: the count of words from the command word on, and those words.
using getpar_handler = int16_t (*)(int16_t count, char **words);

// What a row's value goes to: a variable, a command handler, or the text of a usage line.
struct getpar_target {
  void *var = nullptr;
  getpar_handler handler = nullptr;
  constexpr getpar_target() = default;
  constexpr getpar_target(void *v) : var(v) {}
  getpar_target(const char *usage_line) : var(const_cast<char *>(usage_line)) {}
  constexpr getpar_target(getpar_handler h) : handler(h) {}
};

// One row of a table; a null name ends the table. The parser writes GP_GIVEN into rows.
struct getpar_entry {
  const char *name;       // switch name without its switch character, command or parameter
  uint32_t flags;         // GP_ bits
  getpar_target target;   // receives the value
  uint16_t size;          // bytes of the target: 1, 2 or 4 for numbers, buffer size for text
  uint32_t mask;          // bits a flag switch sets or, negated, clears
  const char *value_name; // shown as the value in the usage line; null shows the name
  const char *help;       // help text of the usage lists, or null
};

enum : uint32_t {
  GP_NO = 0x00000001,         // negatable with "no"
  GP_VALUE = 0x00000002,      // takes a value: name=value or name:value
  GP_HIDDEN = 0x00000004,     // left out of the usage lists
  GP_UN = 0x00000008,         // negatable with "un"
  GP_SIGNED = 0x00000100,     // signed decimal number
  GP_UNSIGNED = 0x00000200,   // unsigned decimal number
  GP_HEX = 0x00000400,        // hexadecimal number
  GP_CHAR = 0x00000800,       // one character
  GP_STRING = 0x00001000,     // text
  GP_UPPER = 0x00010000,      // upper-case a text or character value first
  GP_LOWER = 0x00020000,      // lower-case it first
  GP_USAGE_LINE = 0x00100000, // supplies a usage line; enables the word "?"
  GP_HELP = 0x00200000,       // selecting the switch shows the usage screen
  GP_PARAM = 0x20000000,      // positional parameter
  GP_GIVEN = 0x40000000,      // set once a parameter row has been filled
  GP_COMMAND = 0x80000000,    // command
};

// Results of getpar besides 0, 1 (a stray word) and 2 (usage shown).
enum : int16_t {
  GP_ERR_AMBIGUOUS = -101,
  GP_ERR_UNKNOWN = -102,
  GP_ERR_NO_VALUE = -103,
  GP_ERR_VALUE = -104, // no value kind, or a size the kind cannot store
  GP_ERR_AMBIGUOUS_COMMAND = -105,
};

extern int16_t getpar_last_error;
extern char getpar_last_message[256];
extern int16_t getpar_command_result; // -1 when the last getpar call ran no command

// Parses argv[index] to argv[argc - 1]; index is left where processing stopped.
int16_t getpar(getpar_entry *table, char **argv, int16_t &index, int16_t argc);
// A word without a switch character: a command, or the next free parameter.
int16_t getpar_word(getpar_entry *table, char **argv, int16_t &index, int16_t argc);
// Records code and message (a null format leaves the message empty); returns code.
int16_t getpar_error(int16_t code, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Storing values; each returns 0 or the negative code it recorded.
int16_t getpar_assign(getpar_entry *row, char *value); // value null: none was given
int16_t getpar_set_flag(getpar_entry *row);
int16_t getpar_clear(getpar_entry *row);

// Usage lists and the generic usage screen (which returns 2).
int16_t getpar_switch_list(const getpar_entry *table);
// The same list as text.
std::string getpar_switch_text(const getpar_entry *table);
int16_t getpar_command_list(const getpar_entry *table);
int16_t getpar_param_list(const getpar_entry *table);
int16_t getpar_usage(const getpar_entry *table);
// count copies of c (at most 127) in a static buffer that each call overwrites.
const char *repeat_char(char c, uint16_t count);
