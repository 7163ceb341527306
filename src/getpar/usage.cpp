// GETPAR: the usage lists and the generic usage screen, built from the table.
#include "getpar/getpar.h"

#include "support/console.h"

#include <cstring>
#include <string>

static char repeat_buffer[128];

const char *repeat_char(char c, uint16_t count) {
  if (count > 127) count = 127;
  std::memset(repeat_buffer, c, count);
  repeat_buffer[count] = '\0';
  return repeat_buffer;
}

// The help column starts at position 25, with at least one space before it.
static void help_and_end(std::string &s, const char *help, int width) {
  if (help) {
    s += repeat_char(' ', uint16_t(width < 24 ? 25 - width : 1));
    s += help;
  }
  s += "\r\n";
}

std::string getpar_switch_text(const getpar_entry *table) {
  std::string s;
  for (const getpar_entry *row = table; row->name; row++) {
    if (row->flags & (GP_HIDDEN | GP_USAGE_LINE | GP_PARAM | GP_COMMAND)) continue;
    s += "  /";
    int width = 3;
    if (row->flags & GP_NO) {
      s += "[no]";
      width += 4;
    }
    if (row->flags & GP_UN) {
      s += "[un]";
      width += 4;
    }
    s += row->name;
    width += int(std::strlen(row->name));
    if (row->flags & GP_VALUE) {
      std::string value = "=<" + std::string(row->value_name ? row->value_name : row->name) + ">";
      s += value;
      width += int(value.size());
    }
    help_and_end(s, row->help, width);
  }
  return s;
}

int16_t getpar_switch_list(const getpar_entry *table) {
  con_out(getpar_switch_text(table).c_str());
  return 0;
}

static void plain_list(const getpar_entry *table, uint32_t kind) {
  for (const getpar_entry *row = table; row->name; row++) {
    if (!(row->flags & kind) || (row->flags & GP_HIDDEN)) continue;
    std::string s = "  " + std::string(row->name);
    help_and_end(s, row->help, int(std::strlen(row->name)) + 2);
    con_out(s.c_str());
  }
}

int16_t getpar_command_list(const getpar_entry *table) {
  plain_list(table, GP_COMMAND);
  return 0;
}

int16_t getpar_param_list(const getpar_entry *table) {
  plain_list(table, GP_PARAM);
  return 0;
}

int16_t getpar_usage(const getpar_entry *table) {
  con_out("usage:\r\n");
  bool usage_lines = false, switches = false, commands = false;
  int params = 0;
  for (const getpar_entry *row = table; row->name; row++) {
    if (row->flags & GP_USAGE_LINE) {
      con_printf("  %s\r\n", static_cast<const char *>(row->target.var));
      usage_lines = true;
    } else if (row->flags & GP_PARAM) {
      params++;
    } else if (row->flags & GP_COMMAND) {
      commands = true;
    } else {
      switches = true;
    }
  }
  if (!usage_lines) {
    con_printf("  PrgName%s%s", switches ? " [switches]" : "", commands ? " [command]" : "");
    for (int i = 1; i <= params; i++) con_printf(" [param%d]", i);
    con_out("\r\n");
  }
  if (switches) {
    con_out("\r\nswitches:\r\n");
    getpar_switch_list(table);
  }
  if (commands) {
    con_out("\r\ncommands:\r\n");
    getpar_command_list(table);
  }
  if (params) {
    con_out("\r\nparameters:\r\n");
    getpar_param_list(table);
  }
  con_out("\r\n");
  return 2;
}
