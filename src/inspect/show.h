// quorbine-inspect's output: text columns or JSON lines, the files' reading, shared records.
#pragma once

#include "support/fileio.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A JSON string. Texts of the BBS's and the mailer's records are code page 437, decoded to
// UTF-8; other texts (host paths) keep their UTF-8, and only other bytes from 0x80 on are
// decoded so. Control characters are escaped (\u00XX), the C1 controls of UTF-8 too.
std::string json_text(const std::string &s, bool cp437 = false);
// A host text (a path, a variable's value, a mix of both) for the text output: UTF-8 as it
// is, other bytes from 0x80 on decoded from code page 437, controls (cp437_control_at) as
// \xNN.
std::string host_shown(const std::string &s);
// A JSON array of such strings.
std::string json_list(const std::vector<std::string> &items, bool cp437 = false);

// One output object: a line of text columns, or a JSON object that starts with the file
// (null when it is about none) and its type, with the fields in order.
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
  void clear();
  // A field: its JSON value, and its text column (none when empty).
  void add(const char *key, const std::string &json_value, const std::string &as_text);
  // A text of the files, shown decoded from code page 437 with control bytes escaped.
  void str(const char *key, const std::string &v, const std::string &label = "");
  void meta(const char *key, const std::string &json_value) { add(key, json_value, ""); }
  void num(const char *key, long long v, const std::string &label = "");
  void flag(const char *key, bool v, const std::string &label);
  // The object as a JSON line, or its text with an indent.
  void emit(const std::string &indent = "  ");
  // A line of text only: the JSON lines carry its facts in their objects, or not at all.
  void emit_text();
  // The text columns so far as a line after a header, which the first line prints before
  // it; in JSON all stays one object.
  void next_line(const std::string &header_line, bool first);
};

std::string plural(long long n, const char *word);
// The lines of a text, without their line ends; a last line without one counts too.
std::vector<std::string> lines_of(const std::string &text);
std::string two(int v);
// A packed DOS date and time, local time as DOS keeps it: ISO 8601 without a zone
// ("2026-12-22T00:10:02"), or with a blank between day and time for the text.
std::string dos_moment_text(uint16_t date, uint16_t time, char between = 'T');
// Nanoseconds since 1970 (UTC) in ISO 8601 UTC, with the fraction when there is one.
std::string utc_text(int64_t ns);

// Opens a file to be shown, sharing it with every other program; no handle after a message.
file_handle open_shown(const std::string &path);
// The message for a failed read; false.
bool read_failed(const std::string &path, dos_error why);
// The file's first size bytes into bytes, cleared first, as a reader's image holds them;
// gives the file's whole size, or -1 after a message.
int64_t read_start(const std::string &path, uint8_t *bytes, size_t size);

// The fields of one record, added to an object: a caller of LASTCALL.BBS (118 bytes), a
// record of the history (102 bytes), the mailer's last-call record (84 bytes).
void caller_fields(record_out &o, const uint8_t *record);
void history_fields(record_out &o, const uint8_t *record);
void lastcall_qm_fields(record_out &o, const uint8_t *record);

// The views of quorbine's own files: the journal and the stamp.
bool show_journal(const std::string &path, bool json, FILE *out);
bool show_stamp(const std::string &path, bool json, FILE *out);
