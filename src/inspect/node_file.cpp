// A node file of the units and the watcher (NODE.env), read as systemd reads it.
#include "inspect/node_file.h"

#include "base/env.h"
#include "dos/dos.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// systemd's env_name_is_valid (src/basic/env-util.c): letters, digits and '_', no digit first.
bool variable_name(const std::string &k) {
  if (k.empty() || (k[0] >= '0' && k[0] <= '9')) return false;
  for (char c : k)
    if (!(c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')))
      return false;
  return true;
}

} // namespace

// The states of systemd's parse_env_file_internal (src/basic/env-file.c:22): a comment line
// starts with '#' or ';'; blanks around the name and before the value go, and after an
// unquoted value; single quotes keep everything, double quotes take '\' before '"', '\',
// '`' and '$' (and a line end, which then goes); outside quotes '\' takes the next character,
// a line end going.
node_file node_file_parse(const std::string &text) {
  enum {
    pre_key,
    key,
    pre_value,
    value,
    value_escape,
    single,
    dbl,
    dbl_escape,
    comment
  } state = pre_key;
  node_file f;
  std::string k, v;
  size_t k_blank = std::string::npos, v_blank = std::string::npos;
  // Adds c to s; blank_at is where the blanks that end s start (npos: none end it).
  auto add = [](std::string &s, size_t &blank_at, char c) {
    if (!blank(c))
      blank_at = std::string::npos;
    else if (blank_at == std::string::npos)
      blank_at = s.size();
    s += c;
  };
  auto push = [&] {
    if (k_blank != std::string::npos) k.resize(k_blank);
    if (state == value && v_blank != std::string::npos) v.resize(v_blank);
    if (!variable_name(k)) {
      f.ignored.push_back(k);
    } else {
      std::erase_if(f.vars, [&](const auto &kv) { return kv.first == k; });
      f.vars.emplace_back(k, v);
    }
    k.clear();
    v.clear();
  };
  for (char c : text) {
    bool newline = c == '\n' || c == '\r';
    switch (state) {
    case pre_key:
      if (c == '#' || c == ';')
        state = comment;
      else if (!blank(c))
        state = key, k_blank = std::string::npos, k = c;
      break;
    case key:
      if (newline)
        state = pre_key, k.clear();
      else if (c == '=')
        state = pre_value, v_blank = std::string::npos;
      else
        add(k, k_blank, c);
      break;
    case pre_value:
      if (newline)
        push(), state = pre_key;
      else if (c == '\'')
        state = single;
      else if (c == '"')
        state = dbl;
      else if (c == '\\')
        state = value_escape;
      else if (!blank(c))
        state = value, v += c;
      break;
    case value:
      if (newline)
        push(), state = pre_key;
      else if (c == '\\')
        state = value_escape, v_blank = std::string::npos;
      else
        add(v, v_blank, c);
      break;
    case value_escape:
      state = value;
      if (!newline) v += c;
      break;
    case single:
      if (c == '\'')
        state = pre_value;
      else
        v += c;
      break;
    case dbl:
      if (c == '"')
        state = pre_value;
      else if (c == '\\')
        state = dbl_escape;
      else
        v += c;
      break;
    case dbl_escape:
      state = dbl;
      if (std::strchr("\"\\`$", c))
        v += c;
      else if (c != '\n')
        v += std::string("\\") + c;
      break;
    case comment:
      if (newline) state = pre_key;
      break;
    }
  }
  if (state != pre_key && state != key && state != comment) push();
  return f;
}

// replace_env_argv (src/basic/env-util.c) splits $NAME with EXTRACT_RELAX|EXTRACT_UNQUOTE:
// at blanks, with quotes removed and what they hold kept whole.
std::vector<std::string> node_file_words(const std::string &value) {
  std::vector<std::string> words;
  std::string w;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < value.size(); i++) {
    char c = value[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < value.size())
        w += value[++i];
      else
        w += c;
    } else if (blank(c)) {
      if (in_word) words.push_back(w), w.clear();
      in_word = false;
    } else {
      in_word = true;
      if (c == '\'' || c == '"')
        quote = c;
      else if (c == '\\' && i + 1 < value.size())
        w += value[++i];
      else
        w += c;
    }
  }
  if (in_word) words.push_back(w);
  return words;
}

bool node_file_apply(const std::string &path, node_file *f, std::string *why) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *why = "it is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    *why = std::strerror(errno ? errno : EIO);
    return false;
  }
  *f = node_file_parse(text.str());
  std::vector<std::string> names = {"RA", "QM", "TASK", "QUORBINE_SWITCHES"};
  for (char letter = 'A'; letter <= 'Z'; letter++)
    if (std::string var = dos_drive_variable(letter); !var.empty()) names.push_back(var);
  for (const std::string &n : names) env_unset(n.c_str());
  for (const auto &[k, v] : f->vars) env_set(k.c_str(), v.c_str());
  return true;
}
