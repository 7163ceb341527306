// quorbine-inspect's views of quorbine's own files: the journal and the stamp.
#include "base/cp437.h"
#include "caller/lastcall.h"
#include "inspect/inspect.h"
#include "inspect/show.h"
#include "records/intent.h"
#include "records/records.h"
#include "records/stamp.h"
#include "support/fileat.h"
#include "support/fileio.h"

#include <algorithm>

namespace {

// What an output of the journal is to the hand-over, as a type word; a record of layout 1
// did not say, and its kind and name tell.
const char *role_word(const intent_output &o) {
  switch (intent_output_role(o)) {
  case INTENT_HISTORY:
    return "history";
  case INTENT_LASTCALL:
    return "lastcall-qm";
  default:
    return "text";
  }
}

// The bytes that an output will hold, as the records or lines that they are.
void show_data(record_out &o, long number, const intent_output &p, const std::string &role) {
  const std::vector<uint8_t> &d = p.data;
  if (role == "history") {
    size_t n = d.size() / QM_INBOUND_SIZE;
    for (size_t i = 0; i < n; i++) {
      o.meta("output", std::to_string(number));
      o.meta("record", std::to_string(i + 1));
      o.text = "#" + std::to_string(i + 1);
      history_fields(o, d.data() + i * QM_INBOUND_SIZE);
      o.emit("    ");
    }
    if (size_t left = d.size() % QM_INBOUND_SIZE) {
      o.meta("output", std::to_string(number));
      o.add("left_over", std::to_string(left),
            std::to_string(left) + " bytes left over (not a whole record)");
      o.emit("    ");
    }
  } else if (role == "lastcall-qm") {
    o.meta("output", std::to_string(number));
    if (d.size() >= QM_LASTCALL_SIZE) {
      lastcall_qm_fields(o, d.data());
    } else {
      o.add("complete", "false",
            "shorter than its record of " + std::to_string(QM_LASTCALL_SIZE) + " bytes");
    }
    o.emit("    ");
  } else {
    std::vector<std::string> lines = lines_of(std::string(d.begin(), d.end()));
    for (size_t i = 0; i < lines.size(); i++) {
      o.meta("output", std::to_string(number));
      o.meta("text_line", std::to_string(i + 1));
      o.str("text", lines[i]);
      o.emit("    ");
    }
  }
}

// The journal's bytes, up to the longest that a journal of the program can be; -1 after a
// message.
int64_t read_journal(const std::string &path, std::vector<uint8_t> *bytes) {
  file_handle h = open_shown(path);
  if (!h.ok()) return -1;
  file_result<int64_t> size = file_seek(h.get(), 0, 2);
  if (!size) return read_failed(path, size.error), -1;
  // A journal cut while it is read fails: the bytes known to be there did not come.
  size_t n = size_t(std::min<int64_t>(size.value, int64_t(INTENT_MAX_JOURNAL)));
  if (file_status s = file_read_exactly(h.get(), 0, n, bytes); !s)
    return read_failed(path, s.error), -1;
  return size.value;
}

} // namespace

bool show_journal(const std::string &path, bool json, FILE *out) {
  std::vector<uint8_t> bytes;
  int64_t size = read_journal(path, &bytes);
  if (size < 0) return false;
  record_out o(json, out, path, "journal");
  o.meta("bytes", std::to_string(size));
  o.text = host_shown(path) + ": journal, " + std::to_string(size) + " bytes";
  intent in;
  intent_scan scan;
  if (size > int64_t(INTENT_MAX_JOURNAL)) {
    o.meta("records", "null");
    o.add("note", json_text("longer than any journal of this program"),
          "longer than any journal of this program: the next run stops and reports it");
  } else {
    scan = intent_scan_journal(bytes.data(), bytes.size(), &in);
    o.meta("records", std::to_string(scan.records));
    if (size == 0)
      o.text += ", empty: no hand-over under way";
    else if (scan.records == 0)
      o.text += ", no whole record (cut while it was written, or damaged): the next run "
                "empties it";
    else
      o.text += ", " + plural(long(scan.records), "record") + " of layout " +
                std::to_string(in.version) + ", the last whole one holds:";
  }
  if (scan.records == 0) {
    o.emit("");
    return true;
  }
  std::string head = o.text;
  o.text.clear();
  std::vector<std::string> console = lines_of(in.report);
  o.meta("layout", std::to_string(in.version));
  if (in.version >= 2) {
    o.add("sequence", std::to_string(in.sequence), "hand-over " + std::to_string(in.sequence));
    o.str("bbs", in.bbs, "BBS");
  } else {
    o.meta("sequence", "null");
    o.meta("bbs", "null");
  }
  o.add("stamp_date", json_text(dos_moment_text(in.stamp_date, in.stamp_time)),
        "stamp date " + dos_moment_text(in.stamp_date, in.stamp_time, ' '));
  o.meta("stamp_bytes", std::to_string(in.stamp.size()));
  o.add("console", json_list(console, true), "");
  o.meta("outputs", std::to_string(in.outputs.size()));
  o.next_line(head, true);
  for (const std::string &line : console) {
    o.text = "console: " + cp437_shown(line);
    o.next_line(head, false);
  }
  if (size_t left = bytes.size() - scan.used) {
    o.text = std::to_string(left) +
             " bytes after the last whole record: a record cut while it was written, which "
             "the next run passes over";
    o.next_line(head, false);
    o.meta("left_over", std::to_string(left));
  }
  if (json) o.emit();
  for (size_t i = 0; i < in.outputs.size(); i++) {
    const intent_output &p = in.outputs[i];
    std::string role = role_word(p);
    long number = long(i + 1);
    o.meta("output", std::to_string(number));
    o.add("role", json_text(role), "");
    o.add("path", json_text(p.path, true),
          "output " + std::to_string(number) + ": " + role + " " + cp437_shown(p.path));
    bool append = p.kind == INTENT_APPEND;
    o.add("kind", json_text(append ? "append" : "head"),
          append ? "appended at " + std::to_string(p.at) : "rewritten from its start");
    o.meta("at", append ? std::to_string(p.at) : "null");
    o.num("old_size", p.old_size, "length before");
    o.add("data_bytes", std::to_string(p.data.size()), plural(long(p.data.size()), "byte"));
    o.add("written", std::to_string(p.v2_written),
          p.v2_written ? std::to_string(p.v2_written) + " of them there from a cut write" : "");
    if (append && p.at != p.old_size) o.text += "  (moved there by a roll-forward)";
    o.add("after_bytes", std::to_string(p.v2_behind),
          p.v2_behind == 0 ? "" : "others' " + plural(long(p.v2_behind), "byte") + " behind them");
    o.add("old_head_bytes", std::to_string(p.old_head.size()),
          append ? "" : "first " + plural(long(p.old_head.size()), "byte") + " before");
    o.emit();
    show_data(o, number, p, role);
  }
  return true;
}

bool show_stamp(const std::string &path, bool json, FILE *out) {
  file_handle h = open_shown(path);
  if (!h.ok()) return false;
  file_result<int64_t> end = file_seek(h.get(), 0, 2);
  stamp_state s;
  file_status read = end ? stamp_state_of(h.get(), &s) : file_status(end);
  if (!read) return read_failed(path, read.error);
  int64_t size = end.value;
  record_out o(json, out, path, "stamp");
  o.meta("bytes", std::to_string(size));
  o.add("date", json_text(dos_moment_text(s.date, s.time)), "");
  o.text = host_shown(path) + ": stamp, " + std::to_string(size) + " bytes, dated " +
           dos_moment_text(s.date, s.time, ' ');
  const char *content = s.known ? "ours" : size == 0 ? "empty" : "other";
  o.add("content", json_text(content), "");
  if (!s.known) {
    o.text += size == 0 ? ": an older release's stamp, only its date counts"
                        : ": not a stamp of this release (damaged, or another layout), so "
                          "only its date counts";
    o.emit("");
    return true;
  }
  std::string head = o.text;
  o.text.clear();
  const stamp_record &r = s.rec;
  o.add("sequence", std::to_string(r.sequence), "hand-overs " + std::to_string(r.sequence));
  o.add("lastcall_size", std::to_string(r.size), "LASTCALL.BBS as read: " + plural(r.size, "byte"));
  o.add("lastcall_date", json_text(dos_moment_text(r.date, r.time)),
        "dated " + dos_moment_text(r.date, r.time, ' '));
  o.add("lastcall_written", json_text(utc_text(r.write_ns)), "written " + utc_text(r.write_ns));
  o.add("read_at", json_text(utc_text(r.read_ns)), "read " + utc_text(r.read_ns));
  o.next_line(head, true);
  o.num("index", r.index, "remembered record: index");
  caller_fields(o, r.last.bytes);
  o.next_line(head, false);
  o.num("earlier", long(r.earlier.size()), "earlier records known");
  o.flag("more", r.more, "more waiting");
  o.next_line(head, false);
  if (json) o.emit();
  return true;
}
