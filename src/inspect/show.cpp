// quorbine-inspect's output: text columns or JSON lines, the files' reading, shared records.
#include "inspect/show.h"

#include "base/cp437.h"
#include "datetime/datetime.h"
#include "dos/dos_rules.h"
#include "records/records.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/fileio.h"

#include <cstring>

std::string json_text(const std::string &s, bool cp437) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c >= 0x80 && !cp437 ? utf8_sequence(s.data() + i, s.size() - i) : 0;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (len == 2 && cp437_control_at(s.data() + i, 2) == 2) { // a C1 control, escaped too
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(0x80 | (s[i + 1] & 0x3F)));
      out += buf;
      i++;
    } else if (len > 0) {
      out.append(s, i, len);
      i += len - 1;
    } else if (c >= 0x80) {
      utf8_append(&out, cp437_glyph(c));
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string host_shown(const std::string &s) {
  return con_host_text(cp437_escaped(s).c_str());
}

std::string json_list(const std::vector<std::string> &items, bool cp437) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) out += (i ? "," : "") + json_text(items[i], cp437);
  return out + "]";
}

void record_out::clear() {
  text.clear();
  fields = "\"file\":" + (file.empty() ? "null" : json_text(file)) + ",\"type\":" + json_text(type);
}

void record_out::add(const char *key, const std::string &json_value, const std::string &as_text) {
  fields += "," + json_text(key) + ":" + json_value;
  if (!as_text.empty()) text += (text.empty() ? "" : "  ") + as_text;
}

void record_out::str(const char *key, const std::string &v, const std::string &label) {
  add(key, json_text(v, true), label.empty() ? cp437_shown(v) : label + " " + cp437_shown(v));
}

void record_out::num(const char *key, long long v, const std::string &label) {
  add(key, std::to_string(v), label.empty() ? std::to_string(v) : label + " " + std::to_string(v));
}

void record_out::flag(const char *key, bool v, const std::string &label) {
  add(key, v ? "true" : "false", label + (v ? " yes" : " no"));
}

void record_out::emit(const std::string &indent) {
  if (json)
    std::fprintf(out, "{%s}\n", fields.c_str());
  else
    std::fprintf(out, "%s%s\n", indent.c_str(), text.c_str());
  clear();
}

void record_out::emit_text() {
  if (!json) std::fprintf(out, "%s\n", text.c_str());
  clear();
}

void record_out::next_line(const std::string &header_line, bool first) {
  if (json) return;
  if (first) std::fprintf(out, "%s\n", header_line.c_str());
  std::fprintf(out, "  %s\n", text.c_str());
  text.clear();
}

std::string plural(long long n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string dos_moment_text(uint16_t date, uint16_t time, char between) {
  dos_moment m = dos_unpack(date, time);
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d%c%02d:%02d:%02d", m.year, m.month, m.day, between,
                m.hour, m.minute, m.second);
  return b;
}

std::string utc_text(int64_t ns) {
  int64_t secs = ns / 1000000000, frac = ns % 1000000000;
  if (frac < 0) secs--, frac += 1000000000;
  int64_t days = secs / 86400, rest = secs % 86400;
  if (rest < 0) days--, rest += 86400;
  uint16_t y, mo, d;
  days_to_ymd(uint32_t(days + ymd_to_days(1970, 1, 1)), &y, &mo, &d);
  char b[48];
  std::snprintf(b, sizeof b, "%04u-%02u-%02uT%02d:%02d:%02d", y, mo, d, int(rest / 3600),
                int(rest / 60 % 60), int(rest % 60));
  std::string s = b;
  if (frac) {
    std::snprintf(b, sizeof b, ".%09lld", static_cast<long long>(frac));
    s += b;
    while (s.back() == '0') s.pop_back();
  }
  return s + "Z";
}

file_handle open_shown(const std::string &path) {
  file_result<file_handle> h = file_open(path.c_str(), file_access::read, file_sharing::deny_none);
  if (!h)
    std::fprintf(stderr, "quorbine-inspect: cannot open '%s': %s\n", host_shown(path).c_str(),
                 error_cause(h.error, path).c_str());
  return std::move(h.value);
}

bool read_failed(const std::string &path, dos_error why) {
  std::fprintf(stderr, "quorbine-inspect: cannot read '%s': %s\n", host_shown(path).c_str(),
               error_cause(why, path).c_str());
  return false;
}

int64_t read_start(const std::string &path, uint8_t *bytes, size_t size) {
  file_handle h = open_shown(path);
  if (!h.ok()) return -1;
  std::memset(bytes, 0, size);
  file_result<int64_t> total = file_seek(h.get(), 0, 2);
  file_status s = total;
  if (s) s = file_seek(h.get(), 0, 0);
  if (s) s = file_read(h.get(), bytes, uint16_t(size));
  if (!s) {
    read_failed(path, s.error);
    return -1;
  }
  return total.value;
}

// A length byte beyond its field's width is named; the programs cut the text to the width.
static void note_length(record_out &o, const uint8_t *record, pstr_field f,
                        const std::string &label) {
  if (!pstr_too_long(record, f)) return;
  o.str((label + "_note").c_str(),
        "(length byte " + std::to_string(record[f.at]) + " beyond the field of " +
            std::to_string(f.width) + ", cut)",
        label);
}

// The speed as both records of the mailer and LASTCALL.BBS give it: 0 at the local console.
static void speed_and_name(record_out &o, const std::string &field) {
  qm_caller c = qm_caller_split(field);
  o.add("speed", c.has_speed ? std::to_string(c.speed) : "null", "");
  o.add("name", json_text(c.name, true), cp437_shown(field));
}

void caller_fields(record_out &o, const uint8_t *b) {
  ra_lastcall_rec rec;
  std::memcpy(rec.bytes, b, RA_LASTCALL_SIZE);
  ra_lastcall c = ra_lastcall_decode(rec);
  std::string on = two(c.logon_hour) + ":" + two(c.logon_minute);
  std::string off = two(c.logoff_hour) + ":" + two(c.logoff_minute);
  o.add("logon", json_text(on), on + "-" + off);
  o.add("logoff", json_text(off), "");
  o.str("name", c.name);
  o.str("city", c.city);
  o.add("speed", std::to_string(c.speed), c.speed ? std::to_string(c.speed) : "Local");
  o.num("times", c.times, "calls"); // the BBS's call count for the caller
  o.num("line", c.line, "line");
  note_length(o, b, RA_LASTCALL_NAME, "name");
  note_length(o, b, RA_LASTCALL_CITY, "city");
  // What a run skips: never handed over.
  if (ra_record_flaw flaw = ra_lastcall_flaw(rec); flaw != RA_CALLER) {
    const char *why = flaw == RA_ALL_ZERO ? "all zero" : "fields that the BBS never writes";
    o.add("no_caller", json_text(why), std::string("(no caller: ") + why + ")");
  }
}

void history_fields(record_out &o, const uint8_t *b) {
  qm_inbound r = qm_inbound_decode(b);
  char day[32], when[32];
  std::snprintf(day, sizeof day, "%04u-%02u-%02u", r.year, r.month, r.day);
  std::snprintf(when, sizeof when, "%02d:%02d", r.hour, r.minute);
  o.add("logoff", json_text(std::string(day) + "T" + when), std::string(day) + " " + when);
  speed_and_name(o, r.caller);
  o.str("city", r.location);
  o.num("task", r.task, "task");
  o.num("online_seconds", r.online_seconds, "online");
  o.text += "s";
  note_length(o, b, QM_INBOUND_CALLER, "name");
  note_length(o, b, QM_INBOUND_LOCATION, "city");
}

void lastcall_qm_fields(record_out &o, const uint8_t *b) {
  qm_lastcall r = qm_lastcall_decode(b);
  // The value counts local time as it was, with no zone: shown as it counts.
  uint16_t y, mo, dd;
  days_to_ymd(r.logoff_seconds / 86400 + ymd_to_days(1970, 1, 1), &y, &mo, &dd);
  uint32_t secs = r.logoff_seconds % 86400;
  char day[32], when[32];
  std::snprintf(day, sizeof day, "%04u-%02u-%02u", y, mo, dd);
  std::snprintf(when, sizeof when, "%02u:%02u:%02u", secs / 3600, secs / 60 % 60, secs % 60);
  speed_and_name(o, r.caller);
  o.str("city", r.location);
  o.num("logoff_seconds", r.logoff_seconds, "logoff seconds");
  o.add("logoff", json_text(std::string(day) + "T" + when), std::string("= ") + day + " " + when);
  note_length(o, b, QM_LASTCALL_CALLER, "name");
  note_length(o, b, QM_LASTCALL_LOCATION, "city");
}

// The lines of a text, without their line ends; a last line without one counts too.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}
