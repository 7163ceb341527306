// GETPAR: matching switch words, commands and parameters against a table.
#include "getpar/getpar.h"

#include "base/ascii.h"
#include "base/text.h"
#include "support/console.h"
#include "support/nls.h"

#include <cstdarg>
#include <cstring>

int16_t getpar_last_error = 0;
char getpar_last_message[256];
int16_t getpar_command_result = -1;

int16_t getpar_error(int16_t code, const char *format, ...) {
  getpar_last_error = code;
  getpar_last_message[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    text_vformat(getpar_last_message, sizeof getpar_last_message, format, args);
    va_end(args);
  }
  return code;
}

static bool is_end(const getpar_entry *row) {
  return row->name == nullptr;
}

// The first n characters of typed equal the start of name, ignoring the case of A to Z.
static bool abbreviates(const char *typed, size_t n, const char *name) {
  if (n > std::strlen(name)) return false;
  for (size_t i = 0; i < n; i++)
    if (ascii_upper(typed[i]) != ascii_upper(name[i])) return false;
  return true;
}

int16_t getpar_word(getpar_entry *table, char **argv, int16_t &index, int16_t argc) {
  char *word = argv[index];
  size_t m = std::strlen(word);
  getpar_entry *command = nullptr;
  for (getpar_entry *row = table; !is_end(row); row++) {
    if (row->flags & GP_COMMAND) {
      if (!abbreviates(word, m, row->name)) continue;
      if (command)
        return getpar_error(GP_ERR_AMBIGUOUS_COMMAND, "Ambiguous command specified: '%s'", word);
      command = row;
    } else if ((row->flags & GP_PARAM) && !(row->flags & GP_GIVEN)) {
      row->flags |= GP_GIVEN;
      return getpar_assign(row, word);
    }
  }
  if (!command) return 1;
  if (command->target.handler)
    getpar_command_result = command->target.handler(int16_t(argc - index), argv + index);
  index = int16_t(argc - 1); // the command takes every remaining word
  return 0;
}

int16_t getpar(getpar_entry *table, char **argv, int16_t &index, int16_t argc) {
  getpar_command_result = -1;
  bool usage_enabled = false;
  for (getpar_entry *row = table; !is_end(row); row++) {
    row->flags &= ~GP_GIVEN;
    if (row->flags & GP_USAGE_LINE) usage_enabled = true;
  }
  for (; index < argc; index++) {
    const char *word = argv[index];
    if (word[0] != '/' && word[0] != '-') {
      int16_t r = getpar_word(table, argv, index, argc);
      if (r != 0) return r;
      continue;
    }
    char work[256];
    std::strncpy(work, word + 1, sizeof work - 1);
    work[sizeof work - 1] = '\0';
    char *value = nullptr;
    char *eq = std::strchr(work, '='), *colon = std::strchr(work, ':');
    char *sep = (eq && colon) ? (eq < colon ? eq : colon) : (eq ? eq : colon);
    if (sep) {
      *sep = '\0';
      value = sep + 1;
    }
    nls_strlwr(work);
    size_t n = std::strlen(work);
    if (usage_enabled && n == 1 && work[0] == '?') return getpar_usage(table);
    const char *no_candidate = nullptr, *un_candidate = nullptr;
    if (!value && std::strncmp(work, "no", 2) == 0) no_candidate = work + 2;
    if (!value && std::strncmp(work, "un", 2) == 0) un_candidate = work + 2;
    getpar_entry *match = nullptr;
    bool negated = false;
    for (getpar_entry *row = table; !is_end(row); row++) {
      if (row->flags & (GP_COMMAND | GP_PARAM)) continue;
      bool plain = abbreviates(work, n, row->name);
      bool neg =
          !plain &&
          ((no_candidate && (row->flags & GP_NO) && abbreviates(no_candidate, n - 2, row->name)) ||
           (un_candidate && (row->flags & GP_UN) && abbreviates(un_candidate, n - 2, row->name)));
      if (!plain && !neg) continue;
      if (match) return getpar_error(GP_ERR_AMBIGUOUS, "Ambiguos switch specified: '%s'", work);
      match = row;
      negated = neg;
    }
    if (!match) return getpar_error(GP_ERR_UNKNOWN, "Unknown switch specified: '%s'", work);
    if (match->flags & GP_HELP) return getpar_usage(table);
    int16_t r = negated                     ? getpar_clear(match)
                : (match->flags & GP_VALUE) ? getpar_assign(match, value)
                                            : getpar_set_flag(match);
    if (r != 0) return getpar_last_error;
  }
  return 0;
}
