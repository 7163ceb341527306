// quorbine-inspect: shows what the BBS's and the mailer's files hold, as text or JSON lines.
#include "inspect/inspect.h"

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/cp437.h"
#include "records/records.h"
#include "support/errors.h"
#include "support/fileio.h"
#include "sysfiles/sysfiles.h"
#include "version.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

static std::string upper_base(const std::string &path) {
  size_t slash = path.find_last_of("/\\:");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char &c : base) c = ascii_upper(c);
  return base;
}

// "PREFIX<n>SUFFIX" with n a decimal number, perhaps negative.
static bool numbered(const std::string &name, const char *prefix, const char *suffix) {
  size_t p = std::strlen(prefix), s = std::strlen(suffix);
  if (name.size() <= p + s || name.compare(0, p, prefix) != 0 ||
      name.compare(name.size() - s, s, suffix) != 0)
    return false;
  std::string n = name.substr(p, name.size() - p - s);
  if (n[0] == '-') n.erase(0, 1);
  if (n.empty()) return false;
  for (char c : n)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

file_type type_of_name(const std::string &path) {
  std::string b = upper_base(path);
  if (b == "LASTCALL.BBS") return file_type::lastcall_bbs;
  if (b == "CONFIG.RA") return file_type::config_ra;
  if (b == "SETUP.QM") return file_type::setup_qm;
  if (b == "INBOUND.HIS" || numbered(b, "INB", ".HIS")) return file_type::history;
  if (b == "LASTCALL.QM" || numbered(b, "LASTC", ".QM")) return file_type::lastcall_qm;
  return file_type::unknown;
}

static const char *const type_words[] = {"",         "lastcall-bbs", "config-ra",
                                         "setup-qm", "history",      "lastcall-qm"};

file_type type_of_word(const std::string &word) {
  for (int i = 1; i < 6; i++)
    if (word == type_words[i]) return file_type(i);
  return file_type::unknown;
}

namespace {

// A JSON string. Texts of the BBS's and the mailer's records are code page 437, decoded to
// UTF-8; other texts (the host paths given) go as they are. Control bytes are escaped.
std::string json_text(const std::string &s, bool cp437 = false) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c >= 0x80 && cp437) {
      utf8_append(&out, cp437_glyph(c));
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// One output object: a line of text columns, or a JSON object that starts with the file and
// its type, with the fields in order.
struct record_out {
  bool json;
  FILE *out;
  std::string file;
  const char *type;
  std::string text, fields;
  record_out(bool j, FILE *o, const std::string &f, const char *t)
      : json(j), out(o), file(f), type(t) {
    clear();
  }
  void clear() {
    text.clear();
    fields = "\"file\":" + json_text(file) + ",\"type\":" + json_text(type);
  }
  void add(const char *key, const std::string &json_value, const std::string &as_text) {
    fields += "," + json_text(key) + ":" + json_value;
    if (!as_text.empty()) text += (text.empty() ? "" : "  ") + as_text;
  }
  // A text of the files, shown decoded from code page 437 with control bytes escaped.
  void str(const char *key, const std::string &v, const std::string &label = "") {
    add(key, json_text(v, true), label.empty() ? cp437_shown(v) : label + " " + cp437_shown(v));
  }
  void meta(const char *key, const std::string &json_value) { add(key, json_value, ""); }
  void num(const char *key, long long v, const std::string &label = "") {
    add(key, std::to_string(v),
        label.empty() ? std::to_string(v) : label + " " + std::to_string(v));
  }
  // The object as a JSON line, or its text with an indent.
  void emit(const std::string &indent = "  ") {
    if (json)
      std::fprintf(out, "{%s}\n", fields.c_str());
    else
      std::fprintf(out, "%s%s\n", indent.c_str(), text.c_str());
    clear();
  }
  // A line of text only: the JSON lines carry its facts in their objects, or not at all.
  void emit_text() {
    if (!json) std::fprintf(out, "%s\n", text.c_str());
    clear();
  }
};

std::string plural(long long n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// A length byte beyond its field's width is named; the programs cut the text to the width.
void note_length(record_out &o, const uint8_t *record, pstr_field f, const std::string &label) {
  if (!pstr_too_long(record, f)) return;
  o.str((label + "_note").c_str(),
        "(length byte " + std::to_string(record[f.at]) + " beyond the field of " +
            std::to_string(f.width) + ", cut)",
        label);
}

std::string short_note(size_t image_size) {
  return "shorter than the " + std::to_string(image_size) + " bytes read; zeros after its end";
}

// Opens a file to be shown, sharing it with every other program; no handle after a message.
file_handle open_shown(const std::string &path) {
  file_result<file_handle> h = file_open(path.c_str(), FILE_READ, FILE_DENY_NONE);
  if (!h)
    std::fprintf(stderr, "quorbine-inspect: cannot open '%s': %s\n", path.c_str(),
                 error_cause(h.error, path).c_str());
  return std::move(h.value);
}

bool read_failed(const std::string &path, dos_error why) {
  std::fprintf(stderr, "quorbine-inspect: cannot read '%s': %s\n", path.c_str(),
               error_cause(why, path).c_str());
  return false;
}

// The file's first size bytes into bytes, cleared first, as a reader's image holds them;
// gives the file's whole size, or -1 after a message.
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

// A single-record file: its size in the object, and a header line in the text.
void header(record_out &o, size_t size) {
  o.meta("bytes", std::to_string(size));
  o.text = o.file + ": " + o.type + ", " + std::to_string(size) + " bytes";
}

std::string two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// The speed as both records of the mailer and LASTCALL.BBS give it: 0 at the local console.
void speed_and_name(record_out &o, const std::string &field) {
  qm_caller c = qm_caller_split(field);
  o.add("speed", c.has_speed ? std::to_string(c.speed) : "null", "");
  o.add("name", json_text(c.name, true), cp437_shown(field));
}

// Shows a file of fixed records, record by record, reading it in pieces: in text a header
// line and a line per record, in JSON an object per record and one for bytes left over.
bool show_records(const std::string &path, size_t width, const char *type, bool json, FILE *out,
                  void (*one)(record_out &, const uint8_t *, long)) {
  file_handle owner = open_shown(path);
  if (!owner.ok()) return false;
  int16_t h = owner.get();
  file_result<int64_t> end = file_seek(h, 0, 2);
  file_status s = end;
  if (s) s = file_seek(h, 0, 0);
  if (!s) return read_failed(path, s.error);
  int64_t size = end.value;
  record_out o(json, out, path, type);
  long records = long(size / int64_t(width));
  long left = long(size % int64_t(width));
  o.text = path + ": " + type + ", " + std::to_string(size) + " bytes, " +
           plural(records, "record") + " of " + std::to_string(width) + " bytes";
  if (left) o.text += ", " + std::to_string(left) + " bytes left over (not a whole record)";
  o.emit_text();
  // Whole records in blocks of up to 256 at a time.
  std::vector<uint8_t> block(width * 256);
  for (long done = 0; done < records;) {
    long want = records - done < 256 ? records - done : 256;
    file_result<size_t> got = file_read(h, block.data(), uint16_t(size_t(want) * width));
    if (!got) return read_failed(path, got.error);
    // A file cut while it was read, where a read came back short.
    if (got.value < size_t(want) * width) return read_failed(path, dos_error::general_failure);
    for (long i = 0; i < want; i++) {
      o.num("record", done + i + 1);
      o.text = "#" + std::to_string(done + i + 1);
      one(o, block.data() + size_t(i) * width, done + i + 1);
      o.emit();
    }
    done += want;
  }
  if (left && json) {
    o.meta("left_over", std::to_string(left));
    o.emit();
  }
  return true;
}

void one_caller(record_out &o, const uint8_t *b, long) {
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
  o.num("times", c.times, "times");
  o.num("line", c.line, "line");
  note_length(o, b, RA_LASTCALL_NAME, "name");
  note_length(o, b, RA_LASTCALL_CITY, "city");
}

void one_history(record_out &o, const uint8_t *b, long) {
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

bool show_lastcall_qm(const std::string &path, bool json, FILE *out) {
  uint8_t d[QM_LASTCALL_SIZE];
  int64_t size = read_start(path, d, sizeof d);
  if (size < 0) return false;
  record_out o(json, out, path, "lastcall-qm");
  header(o, size_t(size));
  if (size < int64_t(QM_LASTCALL_SIZE)) {
    o.meta("complete", "false");
    o.text += ", shorter than its record of " + std::to_string(QM_LASTCALL_SIZE) + " bytes";
    o.emit("");
    return true;
  }
  std::string head = o.text;
  o.text.clear();
  qm_lastcall r = qm_lastcall_decode(d);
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
  note_length(o, d, QM_LASTCALL_CALLER, "name");
  note_length(o, d, QM_LASTCALL_LOCATION, "city");
  if (!json) std::fprintf(out, "%s\n", head.c_str());
  o.emit();
  return true;
}

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

std::string verdict_text(sysfile_verdict v, const char *name) {
  if (v == sysfile_verdict::accepted) return "accepted";
  return std::string("refused: ") + name + " : " + sysfile_verdict_text(v);
}

// The text lines of a single-record file after its header; in JSON all is one object.
void next_line(record_out &o, const std::string &header_line, bool first) {
  if (o.json) return;
  if (first) std::fprintf(o.out, "%s\n", header_line.c_str());
  std::fprintf(o.out, "  %s\n", o.text.c_str());
  o.text.clear();
}

bool show_config_ra(const std::string &path, bool json, FILE *out) {
  auto image = std::make_unique<ra_config>();
  int64_t size = read_start(path, image->bytes, RA_CONFIG_SIZE);
  if (size < 0) return false;
  record_out o(json, out, path, "config-ra");
  header(o, size_t(size));
  std::string head = o.text;
  o.text.clear();
  char rev[16];
  std::snprintf(rev, sizeof rev, "0x%04X", ra_revision(*image));
  o.str("revision", rev, "revision");
  o.str("system_directory", ra_sys_path(*image), "system directory");
  if (size < int64_t(RA_CONFIG_SIZE)) o.str("short", short_note(RA_CONFIG_SIZE), "(short file)");
  o.str("verdict", verdict_text(ra_config_check(*image), "CONFIG.RA"), "");
  next_line(o, head, true);
  if (json) o.emit();
  return true;
}

bool show_setup_qm(const std::string &path, bool json, FILE *out) {
  auto image = std::make_unique<qm_ctl>();
  int64_t size = read_start(path, image->bytes, QM_CTL_SIZE);
  if (size < 0) return false;
  record_out o(json, out, path, "setup-qm");
  header(o, size_t(size));
  std::string head = o.text;
  o.text.clear();
  char rev[16];
  std::snprintf(rev, sizeof rev, "0x%04X", qm_revision(*image));
  o.str("fingerprint", std::string(reinterpret_cast<const char *>(image->bytes), 5), "fingerprint");
  o.str("revision", rev, "revision");
  next_line(o, head, true);
  o.str("data_crc", hex32(qm_data_crc(*image)), "data CRC stored");
  o.str("data_crc_computed", hex32(qm_data_crc_computed(*image)), "computed");
  next_line(o, head, false);
  o.str("file_crc", hex32(qm_file_crc(*image)), "file CRC stored");
  o.str("file_crc_computed", hex32(qm_file_crc_computed(*image)), "computed");
  next_line(o, head, false);
  o.str("system_directory", qm_sys_path(*image), "mailer directory");
  if (size < int64_t(QM_CTL_SIZE)) o.str("short", short_note(QM_CTL_SIZE), "(short file)");
  o.str("verdict", verdict_text(qm_ctl_check(*image), "SETUP.QM"), "");
  next_line(o, head, false);
  if (json) o.emit();
  return true;
}

} // namespace

bool inspect_file(const std::string &path, file_type type, bool json, FILE *out) {
  switch (type) {
  case file_type::lastcall_bbs:
    return show_records(path, RA_LASTCALL_SIZE, "lastcall-bbs", json, out, one_caller);
  case file_type::history:
    return show_records(path, QM_INBOUND_SIZE, "history", json, out, one_history);
  case file_type::lastcall_qm:
    return show_lastcall_qm(path, json, out);
  case file_type::config_ra:
    return show_config_ra(path, json, out);
  case file_type::setup_qm:
    return show_setup_qm(path, json, out);
  case file_type::unknown:
    break;
  }
  std::fprintf(stderr, "quorbine-inspect: '%s': the name does not tell the type; give --type\n",
               path.c_str());
  return false;
}

static std::string usage_text() {
  return "usage: quorbine-inspect [--json] [--type=TYPE] FILE...\n"
         "\n"
         "Shows what the BBS's and the mailer's files hold. The type comes from the file's "
         "name,\n"
         "in any letter case, or from --type, which holds for the files after it:\n"
         "  lastcall-bbs   LASTCALL.BBS, the BBS's callers (" +
         std::to_string(RA_LASTCALL_SIZE) +
         "-byte records)\n"
         "  config-ra      CONFIG.RA, the BBS's configuration\n"
         "  setup-qm       SETUP.QM, the mailer's setup, with its checksums and verdict\n"
         "  history        INBOUND.HIS or INB<n>.HIS, the mailer's inbound history (" +
         std::to_string(QM_INBOUND_SIZE) +
         "-byte records)\n"
         "  lastcall-qm    LASTCALL.QM or LASTC<n>.QM, the mailer's last caller (" +
         std::to_string(QM_LASTCALL_SIZE) +
         " bytes)\n"
         "\n"
         "  --json         one JSON object per line instead of text\n"
         "  --help         this text\n"
         "  --version      the version\n"
         "\n"
         "Exit code 0 when every file could be read and shown, 1 otherwise.\n";
}

int inspect_main(int argc, char **argv, FILE *out) {
  bool json = false, any = false, ok = true;
  file_type forced = file_type::unknown;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage_text().c_str(), out);
      return 0;
    }
    if (a == "--version") {
      std::fputs("quorbine-inspect " QUORBINE_VERSION "\n", out);
      return 0;
    }
    if (a == "--json") {
      json = true;
    } else if (a.rfind("--type=", 0) == 0) {
      forced = type_of_word(a.substr(7));
      if (forced == file_type::unknown) {
        std::fprintf(stderr, "quorbine-inspect: unknown type '%s'\n\n%s", a.substr(7).c_str(),
                     usage_text().c_str());
        return 1;
      }
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      std::fprintf(stderr, "quorbine-inspect: unknown option '%s'\n\n%s", a.c_str(),
                   usage_text().c_str());
      return 1;
    } else {
      any = true;
      file_type t = forced != file_type::unknown ? forced : type_of_name(a);
      ok = inspect_file(a, t, json, out) && ok;
    }
  }
  if (!any) {
    std::fputs(usage_text().c_str(), stderr);
    return 1;
  }
  return ok ? 0 : 1;
}
