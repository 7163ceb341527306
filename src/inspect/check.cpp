// quorbine-inspect --check: the next run of quorbine step by step, read as it reads, unwritten.
#include "inspect/check.h"

#include "base/cp437.h"
#include "base/env.h"
#include "caller/lastcall.h"
#include "caller/run.h"
#include "caller/trust.h"
#include "dos/dos.h"
#include "dos/dos_rules.h"
#include "driver/driver.h"
#include "getpar/getpar.h"
#include "inspect/show.h"
#include "records/intent.h"
#include "records/records.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/fileat.h"
#include "support/fileio.h"
#include "support/filesys.h"
#include "sysfiles/sysfiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// ---- what the run prints -----------------------------------------------------------------

// A text that the run prints, as the host's text, without line ends at either end.
std::string host_lines(const std::string &dos) {
  std::string s = con_host_text(dos.c_str());
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s.substr(std::min(s.find_first_not_of('\n'), s.size()));
}

// The report that the run gives for a failure, as the host's text.
std::string told(const failure &f) {
  return f ? host_lines(failure_lines(f)) : std::string();
}

std::string report_of(file_action what, const std::string &path, dos_error why) {
  return told(failed(what, path, why));
}

// ---- names --------------------------------------------------------------------------------

std::string last_part(const std::string &dos) {
  std::string d = dos_trimmed(dos);
  size_t cut = d.find_last_of("\\/:");
  return cut == std::string::npos ? d : d.substr(cut + 1);
}

// Where a DOS name is on the host, as a run finds it, and when part of the way is missing or
// a drive has no host directory, why.
struct place {
  std::string host; // the host path; as far as it can be told when why is set
  std::string why;
};

place place_of(const std::string &dos) {
  file_result<std::string> found = file_true_name(dos.c_str());
  if (found) {
    std::string &full = found.value;
    if (full.size() > 2 && full.compare(full.size() - 2, 2, "/.") == 0)
      full.resize(full.size() - 2);
    if (full.size() > 3 && (full.back() == '\\' || full.back() == '/')) full.pop_back();
    return {full, ""};
  }
  std::string cause = error_cause(found.error, dos);
  // A directory on the way is missing: the path as far as it goes, and the first one missing.
  std::string dir = dos_parent(dos);
  if (file_missing(found.error) && !dir.empty() && dir != dos) {
    place up = place_of(dir);
    if (up.host.empty()) return {"", up.why};
    file_result<dos_facts> f = file_name_facts(dir.c_str());
    std::string why = up.why;
    if (why.empty() && !f) why = "'" + host_shown(up.host) + "' is not there";
    if (why.empty() && !f.value.directory) why = "'" + host_shown(up.host) + "' is not a directory";
    return {up.host + "/" + last_part(dos), why.empty() ? cause : why};
  }
  return {"", cause};
}

// The DOS name and its host path, for a text line.
std::string named(const std::string &dos, const place &p) {
  return host_shown(dos) + " -> " + (p.host.empty() ? "(no host path)" : host_shown(p.host));
}

// A DOS name of a file in a directory that the configuration gives.
std::string in_dir(const std::string &dir, const std::string &name) {
  return dir.empty() || dir.back() == '\\' || dir.back() == '/' ? dir + name : dir + "\\" + name;
}

// A caller's name from a record, quoted for a line.
std::string quoted(const std::string &name) {
  return "'" + cp437_shown(name) + "'";
}

std::string name_of(const ra_lastcall_rec &rec) {
  return ra_lastcall_decode(rec).name;
}

// What a failure means for a file, told as a report tells it; a drive without its directory
// says what to set.
std::string cause_of(dos_error why, const std::string &path) {
  std::string s = error_cause(why, path);
  std::string var = path.size() >= 2 && path[1] == ':' ? dos_drive_variable(path[0]) : "";
  if (why == dos_error::invalid_drive && !var.empty())
    s += "; set " + var + " to the host directory that stands for drive " + char(path[0] & ~0x20) +
         ":";
  // Refused by the file's permissions, as a rule: whose it is and who asks.
  if (why == dos_error::access_denied)
    if (std::string note = dos_access_note(path.c_str()); !note.empty()) s += " (" + note + ")";
  return s;
}

// Opens a file for reading beside everybody, as the run reads.
file_result<file_handle> open_read(const std::string &path) {
  return file_open_disk(path.c_str(), file_access::read, file_sharing::deny_none);
}

// A file of the program's own opened as a run opens it, and closed again; a failure tells
// why: the open's refusal (a link or no regular file told as such where the run tells it:
// classify), or other names of the file.
file_status own_file_opens(const std::string &path, file_sharing sharing, bool classify) {
  file_result<file_handle> h = file_open_regular(path.c_str(), file_access::read_write, sharing);
  if (!h && classify && !file_conflict(h.error))
    return file_failed(file_refusal_cause(path, h.error));
  return h ? file_single_name(h.value.get()) : file_status(h);
}

std::string joined(const std::vector<std::string> &items) {
  std::string s;
  for (size_t i = 0; i < items.size(); i++)
    s += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return s;
}

// The console lines of a hand-over, on one line.
std::string console_lines(const std::string &report) {
  std::string s;
  for (const std::string &line : lines_of(report)) s += (s.empty() ? "" : "; ") + cp437_shown(line);
  return s;
}

const char *yes_no(bool v) {
  return v ? "true" : "false";
}

// ---- the check's output -------------------------------------------------------------------

// Steps write a line of text each, or a JSON object: the DOS name that the run gives (none:
// "", null in JSON), where it is on the host, the step's own keys, and the message.
struct checker {
  bool json;
  FILE *out;
  std::vector<std::string> warnings;

  void step(const char *type, const std::string &label, const std::string &dos, const place *p,
            const std::string &message, const std::function<void(record_out &)> &fields = nullptr) {
    record_out o(json, out, dos, type);
    if (p) o.meta("host", p->host.empty() ? "null" : json_text(p->host));
    if (fields) fields(o);
    o.meta("message", json_text(message));
    std::string line = label + ": " + (p && !dos.empty() ? named(dos, *p) + ": " : "") + message;
    for (size_t i = 0; i < line.size(); i++) // lines after the first indented, empty ones not
      o.text += line[i] != '\n'                              ? line.substr(i, 1)
                : i + 1 < line.size() && line[i + 1] != '\n' ? "\n  "
                                                             : "\n";
    o.emit("");
  }
};

// What the check finds, step by step, for the steps that it shows.
struct setup {
  int argc = 0;
  char **argv = nullptr;
  int first = 1;
  run_options opt;
  bool accepted = false;
  std::string usage; // the run's screen for a rejected command line
  int16_t task = 0;
  std::string history, lastcall;
  std::unique_ptr<ra_config> ra;
  std::unique_ptr<qm_ctl> qm;
  std::vector<sysfile_try> ra_tried, qm_tried;
  std::string ra_said, qm_said; // the readers' messages
  run_paths paths;
  bool lastcall_there = false;
  stamp_state stamp;
  int64_t journal_size = -1; // -1: none, or not read
  intent_scan scan;
  intent in;
  std::vector<std::string> untrusted; // the run's refusal of each file others may write
};

// ---- the steps ----------------------------------------------------------------------------

void environment_step(checker &c) {
  std::vector<std::string> names = {"RA", "QM", "TASK"};
  for (char letter = 'A'; letter <= 'Z'; letter++) {
    std::string var = dos_drive_variable(letter);
    if (!var.empty() && env_lookup(var.c_str())) names.push_back(var);
  }
  std::string line;
  for (const std::string &n : names) {
    const char *v = env_lookup(n.c_str());
    std::string said = n + (v ? "=" + host_shown(v) : " not set");
    line += (line.empty() ? "" : "  ") + said;
    if (!c.json) continue;
    record_out o(true, c.out, "", "environment");
    o.meta("variable", json_text(n));
    o.meta("value", v ? json_text(v) : "null");
    o.meta("message", json_text(said));
    o.emit();
  }
  if (!c.json) std::fprintf(c.out, "environment: %s\n", line.c_str());
  place here = place_of(".");
  c.step("current-directory", "current directory", "", &here, host_shown(here.host));
}

// The word that the run's parser rejects, and why: the words are read one by one, so the
// shortest line that the parser rejects ends with it.
std::string rejected_word(const setup &s) {
  for (int end = s.first + 1; end <= s.argc; end++) {
    std::vector<char *> line(s.argv, s.argv + end);
    line.push_back(nullptr);
    run_options o;
    std::string said;
    getpar_last_error = 0;
    if (run_options_read(end, line.data(), s.first, &o, &said)) continue;
    said = host_lines(said);
    const char *w = s.argv[end - 1];
    std::string why = w[0] != '/' && w[0] != '-'              ? "a word without a switch character"
                      : getpar_last_error == GP_ERR_UNKNOWN   ? "an unknown switch"
                      : getpar_last_error == GP_ERR_AMBIGUOUS ? "an ambiguous abbreviation"
                      : getpar_last_error == GP_ERR_NO_VALUE  ? "a switch without its value"
                      : getpar_last_error == 0 && said.find('\n') == std::string::npos
                          ? said
                          : "not taken";
    return "'" + host_shown(w) + "': " + why;
  }
  return "";
}

void switches_step(checker &c, setup &s) {
  s.accepted = run_options_read(s.argc, s.argv, s.first, &s.opt, &s.usage);
  s.usage = host_lines(s.usage);
  std::vector<std::string> words(s.argv + s.first, s.argv + s.argc);
  std::string line;
  for (const std::string &w : words) line += (line.empty() ? "" : " ") + host_shown(w);
  const run_options &o = s.opt;
  std::string message = (line.empty() ? "none" : line) + ": ";
  std::string rejected = s.accepted ? "" : rejected_word(s);
  if (!s.accepted)
    message += "rejected" + (rejected.empty() ? "" : ": " + rejected);
  else
    message += std::string("accepted; ") +
               (o.lastcall ? "the last-call file too" : "no last-call file") +
               (o.textfile ? ", a line in " + host_shown(o.textfile_name) : ", no text file");
  c.step("switches", "switches", "", nullptr, message, [&](record_out &r) {
    r.meta("words", json_list(words));
    r.meta("accepted", yes_no(s.accepted));
    r.meta("lastcall", s.accepted ? yes_no(o.lastcall) : "null");
    r.meta("textfile", s.accepted && o.textfile ? json_text(o.textfile_name) : "null");
  });
  if (s.accepted && o.textfile_given && !o.textfile)
    c.warnings.push_back("/textfile is given without a value: the run writes no text line");
}

void task_step(checker &c, setup &s) {
  s.task = run_task();
  s.history = run_history_name(s.task);
  s.lastcall = run_lastcall_name(s.task);
  unsigned byte = uint8_t(s.task);
  c.step("task", "task", "", nullptr,
         std::to_string(s.task) + ": " + s.history + " and " + s.lastcall + ", task byte " +
             std::to_string(byte),
         [&](record_out &o) {
           o.meta("task", std::to_string(s.task));
           o.meta("task_byte", std::to_string(byte));
         });
  // The run reads the digits after blanks and a sign, and ignores what follows them.
  if (const char *v = env_lookup("TASK")) {
    std::string t = v;
    size_t at = std::min(t.find_first_not_of(" \t\n\v\f\r"), t.size());
    if (at < t.size() && (t[at] == '-' || t[at] == '+')) at++;
    if (t.find_first_not_of("0123456789", at) != std::string::npos)
      c.warnings.push_back("TASK is '" + host_shown(t) + "', which is not a number: the run " +
                           "reads it as task " + std::to_string(s.task) + ", " + s.history +
                           " and " + s.lastcall);
  }
  if (s.task < 0 || s.task > 255)
    c.warnings.push_back("TASK is " + std::to_string(s.task) + ", outside 1 to 255: the history " +
                         "file is " + s.history + ", but its records' task byte is " +
                         std::to_string(byte) + ", the number's low eight bits");
}

// The names that a configuration reader tried and what came of each; its verdict on the one
// that it read: accepted with what it gives, or the message of the rule that failed.
void reader_steps(checker &c, const char *type, const char *label,
                  const std::vector<sysfile_try> &tried, bool read, const std::string &said,
                  const std::string &gives) {
  for (size_t i = 0; i < tried.size(); i++) {
    const sysfile_try &t = tried[i];
    place p = place_of(t.path);
    bool last = i + 1 == tried.size();
    std::string message;
    bool opened = t.error == dos_error::none;
    if (opened)
      message = !last ? "opened" : read ? "accepted; " + gives : "refused: " + said;
    else if (file_missing(t.error))
      message = "not there" + (p.why.empty() ? "" : ": " + p.why);
    else
      message = cause_of(t.error, t.path);
    c.step(type, label, t.path, &p, message, [&](record_out &o) {
      o.meta("found", yes_no(opened));
      o.meta("verdict", opened && last ? json_text(read ? "accepted" : said) : "null");
    });
  }
}

void config_ra_step(checker &c, setup &s) {
  failure why;
  s.ra = ra_config_read(&why, &s.ra_tried);
  s.ra_said = told(why);
  std::string gives;
  if (s.ra) {
    run_paths_of_bbs(*s.ra, &s.paths);
    char revision[16];
    std::snprintf(revision, sizeof revision, "0x%04X", ra_revision(*s.ra));
    gives =
        "revision " + std::string(revision) + ", BBS directory " + host_shown(ra_sys_path(*s.ra));
  }
  reader_steps(c, "config-ra", "CONFIG.RA", s.ra_tried, bool(s.ra), s.ra_said, gives);
  const char *ra = env_lookup("RA");
  if (!ra && !s.ra)
    c.warnings.push_back("RA is not set: a run looks for CONFIG.RA in the current directory only");
  if (ra && s.ra && s.ra_tried.size() == 1)
    c.warnings.push_back("CONFIG.RA is found in the current directory, so RA (" + host_shown(ra) +
                         ") is not used");
}

// A directory that the run uses: there or not, and its file system.
void directory_step(checker &c, const char *type, const std::string &label,
                    const std::string &dos) {
  place p = place_of(dos);
  file_result<dos_facts> facts = file_name_facts(dos.c_str());
  bool there = bool(facts);
  const dos_facts &f = facts.value;
  dos_fs_facts fs;
  bool known = there && f.directory && dos_file_system(dos.c_str(), &fs) == 0;
  std::string message;
  if (!there)
    message = "not there" + (p.why.empty() ? "" : ": " + p.why);
  else if (!f.directory)
    message = "not a directory";
  else
    message = "a directory";
  if (known)
    message += "; file system " + fs.kind + (fs.network ? ", over the network" : "") +
               (fs.reach == 1   ? "; locks reach other hosts"
                : fs.reach == 0 ? "; locks stay on this host"
                                : "; locks may reach other hosts") +
               (fs.note.empty() ? "" : ": " + fs.note);
  c.step(type, label, dos, &p, message, [&](record_out &o) {
    o.meta("directory", yes_no(there && f.directory));
    o.meta("file_system", known ? json_text(fs.kind) : "null");
    o.meta("network", known ? yes_no(fs.network) : "null");
    o.meta("locks_reach_other_hosts", known && fs.reach >= 0 ? yes_no(fs.reach == 1) : "null");
  });
}

void lastcall_bbs_step(checker &c, setup &s) {
  const std::string &path = s.paths.lastcall_bbs;
  place p = place_of(path);
  file_result<dos_facts> facts = file_name_facts(path.c_str());
  const dos_facts &f = facts.value;
  s.lastcall_there = facts && !f.directory;
  long records = s.lastcall_there ? long(f.size / int64_t(RA_LASTCALL_SIZE)) : 0;
  long left = s.lastcall_there ? long(f.size % int64_t(RA_LASTCALL_SIZE)) : 0;
  std::string message, date;
  ra_lastcall newest{};
  file_result<dos_facts> bbs = file_name_facts(s.paths.bbs_dir.c_str());
  bool in_a_directory = bbs && bbs.value.directory;
  if (!s.lastcall_there) {
    message = f.directory ? "a directory, not a file" : "not there";
    if (!p.why.empty()) message += ": " + p.why;
  }
  if (!s.lastcall_there && in_a_directory) {
    // A BBS directory that exists and holds none: every run finds nothing new.
    place dir = place_of(s.paths.bbs_dir);
    std::string w = "no LASTCALL.BBS in " + host_shown(dir.host) +
                    ", the BBS directory of CONFIG.RA: every run finds nothing new until the " +
                    "BBS writes it there. A BBS that has had callers writes them elsewhere: " +
                    "see the system directory in CONFIG.RA";
    std::string var = path.size() >= 2 && path[1] == ':' ? dos_drive_variable(path[0]) : "";
    if (!var.empty()) w += " and " + var;
    // A LASTCALL.BBS beside the CONFIG.RA that was read tells where the BBS is.
    std::string beside = in_dir(dos_parent(s.ra_tried.back().path), "LASTCALL.BBS");
    file_result<dos_facts> b = file_name_facts(beside.c_str());
    place bp = place_of(beside);
    if (b && !b.value.directory && bp.host != p.host)
      w += "; there is one beside CONFIG.RA, in " + host_shown(bp.host);
    c.warnings.push_back(w);
  } else if (s.lastcall_there) {
    message = plural(records, "record");
    if (left) message += " and " + plural(left, "byte") + " of a record cut off";
    file_result<file_handle> opened = open_read(path);
    int16_t h = opened.value.get();
    ra_lastcall_rec rec;
    int64_t at = int64_t(records - 1) * int64_t(RA_LASTCALL_SIZE);
    if (!opened) {
      message += "; cannot be read now: " + cause_of(opened.error, path);
    } else {
      file_result<file_time> when = file_get_time(h);
      if (when) date = dos_moment_text(when.value.date, when.value.time);
      if (records > 0) {
        file_result<int64_t> to = file_seek(h, at, 0);
        file_result<size_t> got = to && to.value == at ? file_read(h, rec.bytes, RA_LASTCALL_SIZE)
                                                       : file_result<size_t>(0);
        if (got && got.value == RA_LASTCALL_SIZE) {
          newest = ra_lastcall_decode(rec);
          message += ", the newest " + quoted(newest.name) + " (" + cp437_shown(newest.city) + ")";
        }
      }
      if (!date.empty())
        message += ", dated " + dos_moment_text(when.value.date, when.value.time, ' ');
    }
  }
  c.step("lastcall-bbs", "LASTCALL.BBS", path, &p, message, [&](record_out &o) {
    o.meta("bytes", s.lastcall_there ? std::to_string(f.size) : "null");
    o.meta("records", s.lastcall_there ? std::to_string(records) : "null");
    o.meta("left_over", std::to_string(left));
    o.meta("name", records > 0 ? json_text(newest.name, true) : "null");
    o.meta("city", records > 0 ? json_text(newest.city, true) : "null");
    o.meta("date", date.empty() ? "null" : json_text(date));
  });
}

void stamp_step(checker &c, setup &s) {
  const std::string &path = s.paths.stamp;
  place p = place_of(path);
  stamp_state &st = s.stamp;
  file_status read = stamp_state_read(path.c_str(), &st);
  std::string message, date = dos_moment_text(st.date, st.time, ' ');
  if (!read)
    message = "cannot be read: " + cause_of(read.error, path);
  else if (!st.present)
    message = "not there: the next hand-over takes the last record of LASTCALL.BBS";
  else if (!st.known)
    message = "dated " + date + ", without content of this release (an older release's, or " +
              "damaged): only its date counts";
  else
    message = "dated " + date + "; hand-over " + std::to_string(st.rec.sequence) + " took " +
              quoted(name_of(st.rec.last)) + " (record index " + std::to_string(st.rec.index) +
              "), " + plural(long(st.rec.earlier.size()), "earlier record") + " known" +
              (st.rec.more ? "; more callers wait for the next hand-over" : "");
  // A stamp that is there is opened to be renewed; one that is not is made.
  file_status opens =
      read && st.present ? own_file_opens(path, file_sharing::deny_write, false) : file_status{};
  bool renews = bool(opens);
  if (!opens) {
    std::string cause = cause_of(opens.error, path);
    file_result<dos_facts> f = file_name_facts(path.c_str());
    if (f && (f.value.link || !f.value.regular))
      cause += f.value.link        ? " (a symbolic link)"
               : f.value.directory ? " (a directory)"
                                   : " (no regular file)";
    message += "; cannot be renewed now: " + cause;
  } else if (read && !st.present) {
    if (int32_t r = dos_can_create(path.c_str()); r < 0) {
      message += "; cannot be made: " + cause_of(dos_error_of(r), path);
      renews = false;
    }
  }
  c.step("stamp", "QUORBINE.TIM", path, &p, message, [&](record_out &o) {
    o.meta("present", yes_no(st.present));
    o.meta("date", st.present ? json_text(dos_moment_text(st.date, st.time)) : "null");
    o.meta("content", json_text(!st.present ? "none" : st.known ? "ours" : "other"));
    o.meta("sequence", st.known ? std::to_string(st.rec.sequence) : "null");
    o.meta("index", st.known ? std::to_string(st.rec.index) : "null");
    o.meta("name", st.known ? json_text(name_of(st.rec.last), true) : "null");
    o.meta("more", st.known ? yes_no(st.rec.more) : "null");
    o.meta("renews", yes_no(renews));
  });
}

void journal_step(checker &c, setup &s) {
  const std::string &path = s.paths.journal;
  place p = place_of(path);
  std::vector<uint8_t> bytes;
  file_result<file_handle> h = open_read(path);
  bool opened = bool(h);
  if (opened) {
    file_result<int64_t> size = file_seek(h.value.get(), 0, 2);
    s.journal_size = size ? size.value : -1;
    if (s.journal_size > 0 && s.journal_size <= int64_t(INTENT_MAX_JOURNAL) &&
        !file_read_at(h.value.get(), 0, size_t(s.journal_size), &bytes))
      bytes.clear();
    s.scan = intent_scan_journal(bytes.data(), bytes.size(), &s.in);
    h.value.reset();
  }
  std::string message;
  bool unmakeable = false;
  if (!opened && h.error == dos_error::file_not_found) {
    message = "not there: a run makes it";
    if (int32_t r = dos_can_create(path.c_str()); r < 0) {
      message = "not there, and cannot be made: " + cause_of(dos_error_of(r), path);
      unmakeable = true;
    }
  } else if (!opened) {
    message = "cannot be read: " + cause_of(h.error, path);
  } else if (s.journal_size == 0) {
    message = "empty: no hand-over under way";
  } else if (s.journal_size > int64_t(INTENT_MAX_JOURNAL)) {
    message = "longer than any journal of this program: a run stops with it";
  } else if (s.scan.records == 0) {
    message = plural(s.journal_size, "byte") + ", no whole record: a run empties it";
  } else {
    message = plural(s.journal_size, "byte") + ", " + plural(long(s.scan.records), "record") +
              "; the hand-over it holds: " + console_lines(s.in.report);
  }
  if (!unmakeable && (opened || !file_missing(h.error)))
    if (file_status own = own_file_opens(path, file_sharing::deny_none, true); !own)
      message += "; cannot be opened for the hand-over now: " + cause_of(own.error, path);
  bool holds = s.scan.records > 0;
  c.step("journal", "QUORBINE.JNL", path, &p, message, [&](record_out &o) {
    o.meta("bytes", s.journal_size >= 0 ? std::to_string(s.journal_size) : "null");
    o.meta("records", std::to_string(s.scan.records));
    o.meta("sequence", holds && s.in.version >= 2 ? std::to_string(s.in.sequence) : "null");
    o.meta("console", json_list(holds ? lines_of(s.in.report) : std::vector<std::string>{}, true));
  });
}

void setup_qm_step(checker &c, setup &s) {
  failure why;
  s.qm = qm_ctl_read(&why, &s.qm_tried);
  s.qm_said = told(why);
  if (s.qm) run_paths_of_mailer(*s.qm, &s.paths);
  reader_steps(c, "setup-qm", "SETUP.QM", s.qm_tried, bool(s.qm), s.qm_said,
               s.qm ? "mailer directory " + host_shown(qm_sys_path(*s.qm)) : "");
  if (!env_lookup("QM") && !s.qm)
    c.warnings.push_back("QM is not set: a run looks for SETUP.QM in the current directory only");
}

// An output of the hand-over, opened as the run opens it (for reading and writing, denying
// others write access) and closed again; a missing one is not made.
void output_step(checker &c, const char *type, const std::string &dos, bool append) {
  place p = place_of(dos);
  std::string message, error;
  file_result<file_handle> h =
      (std::string(type) == "text" ? file_open_output_or_pipe : file_open_output)(
          dos.c_str(), file_access::read_write, file_sharing::deny_write, 0);
  dos_facts f;
  if (h) {
    file_result<bool> device = file_is_device(h.value.get());
    file_result<dos_facts> facts =
        device && device.value ? file_result<dos_facts>(f) : file_facts(h.value.get());
    if (facts) f = facts.value;
    message = device && device.value
                  ? "a pipe; opens for writing now"
                  : (facts ? plural(f.size, "byte") + "; " : "") + "opens for writing now";
  } else if (file_conflict(h.error)) {
    message = "held by another program now (" + cause_of(h.error, dos) + "): a run waits " +
              "2 seconds for it, then reports it";
    error = report_of(file_action::open, dos, h.error);
  } else if (file_missing(h.error) && !append) {
    message = "not there: /lastcall needs it, and a run never makes it";
    error = report_of(file_action::open, dos, h.error);
  } else if (file_missing(h.error)) {
    int32_t r = dos_can_create(dos.c_str());
    if (r == 0) {
      message = "not there: a run makes it";
    } else {
      message = "not there, and cannot be made: " +
                (p.why.empty() ? cause_of(dos_error_of(r), dos) : p.why);
      error = report_of(file_action::create, dos, dos_error_of(r));
    }
  } else {
    message = cause_of(h.error, dos);
    error = report_of(file_action::open, dos, h.error);
  }
  std::string name = host_shown(last_part(dos));
  if (!error.empty())
    c.warnings.push_back(name + " cannot be opened now: a run with a new caller " +
                         "would report \"" + error + "\"");
  c.step(type, name, dos, &p, message, [&](record_out &o) {
    o.meta("opens", yes_no(h.ok()));
    o.meta("bytes", h.ok() ? std::to_string(f.size) : "null");
  });
}

void outputs_step(checker &c, setup &s) {
  output_step(c, "history", in_dir(s.paths.qm_dir, s.history), true);
  if (s.opt.lastcall) output_step(c, "lastcall-qm", in_dir(s.paths.qm_dir, s.lastcall), false);
  if (!s.opt.textfile) return;
  output_step(c, "text", s.opt.textfile_name, true);
  // Its directory, when it is neither of the others.
  std::string dir = dos_parent(s.opt.textfile_name);
  std::string here = place_of(dir.empty() ? "." : dir).host;
  if (here != place_of(s.paths.qm_dir).host && (!s.ra || here != place_of(s.paths.bbs_dir).host))
    directory_step(c, "text-directory", "text file's directory", dir.empty() ? "." : dir);
}

void sharing_steps(checker &c) {
  for (const dos_convention &k : dos_sharing_conventions())
    c.step("sharing", "sharing", "", nullptr,
           k.name + " (" + k.kept_by + "): " + (k.followed ? "followed" : "not followed") + "; " +
               host_shown(k.note),
           [&](record_out &o) {
             o.meta("convention", json_text(k.name));
             o.meta("kept_by", json_text(k.kept_by));
             o.meta("followed", yes_no(k.followed));
           });
}

// ---- what the next run does -----------------------------------------------------------------

struct outcome {
  int code = 0;
  std::string action; // "hand over ...", "find nothing new ...", "report: ..."
  std::string report; // what the run reports when it fails
  std::vector<std::string> callers, outputs;
  std::vector<std::string> skipped; // what of LASTCALL.BBS the run skips as no caller
  bool finishes = false;            // the journal's hand-over first
};

std::string nothing_new(const setup &s, const stamp_state &st) {
  if (!s.lastcall_there) return "find nothing new: there is no LASTCALL.BBS";
  if (!st.present) return "find nothing new: LASTCALL.BBS holds no whole record";
  std::string since = "find nothing new since " + dos_moment_text(st.date, st.time, ' ');
  if (st.known)
    since += ", when hand-over " + std::to_string(st.rec.sequence) + " took " +
             quoted(name_of(st.rec.last));
  return since;
}

// The next run: quorbine_run itself, on a dry run that reads every file as the run reads
// it and writes none, with this command line; what it did, told in the check's words.
outcome foretell(const setup &s) {
  std::vector<std::string> words = {"quorbine"};
  for (int i = s.first; i < s.argc; i++) words.push_back(s.argv[i]);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  dry_run_files dry;
  run_account a;
  outcome r;
  r.code = quorbine_run(int(words.size()), argv.data(), dry, &a);
  r.finishes = a.finished_journal;
  // What of LASTCALL.BBS is no caller is told whenever it is there, not only when the run
  // first meets it: read as the run reads it, after the stamp that the run takes.
  stamp_state st = r.finishes ? run_stamp_after(s.in) : s.stamp;
  if (s.accepted && s.ra && s.qm && s.lastcall_there) {
    lastcall_batch b;
    lastcall_read_new(s.paths.lastcall_bbs.c_str(), st, SIZE_MAX, &b);
    for (const lastcall_damage &d : b.damage)
      r.skipped.push_back(lastcall_damage_line(s.paths.lastcall_bbs, d));
  }
  std::string first = r.finishes ? "finish the hand-over in QUORBINE.JNL (" +
                                       console_lines(a.journal_lines) + "), then "
                                 : "";
  if (r.code != 0) {
    r.report = host_lines(a.report);
    bool lines = r.report.find('\n') != std::string::npos;
    r.action = "report:" + std::string(lines ? "\n" : " ") + r.report;
    if (r.finishes && !lines) r.action = first + r.action;
    return r;
  }
  if (a.callers.empty()) {
    r.action = first + nothing_new(s, st);
    return r;
  }
  r.callers = a.callers;
  r.outputs = a.outputs;
  std::vector<std::string> names;
  for (const std::string &n : r.callers) names.push_back(quoted(n));
  std::vector<std::string> files;
  for (const std::string &f : r.outputs) files.push_back(host_shown(f));
  r.action = first + "hand over " + joined(names) + " to " + joined(files);
  return r;
}

} // namespace

int check_setup(int argc, char **argv, int first, bool json, FILE *out) {
  checker c{json, out, {}};
  setup s;
  s.argc = argc;
  s.argv = argv;
  s.first = first;
  environment_step(c);
  switches_step(c, s);
  task_step(c, s);
  config_ra_step(c, s);
  if (s.ra) {
    directory_step(c, "bbs-directory", "BBS directory", s.paths.bbs_dir);
    lastcall_bbs_step(c, s);
    stamp_step(c, s);
    journal_step(c, s);
  }
  setup_qm_step(c, s);
  if (s.qm) {
    directory_step(c, "mailer-directory", "mailer directory", s.paths.qm_dir);
    outputs_step(c, s);
  }
  sharing_steps(c);
  if (s.ra && s.qm) {
    s.untrusted = trust_refusals(trust_subjects(s.ra_tried, s.qm_tried, s.paths));
    for (const std::string &u : s.untrusted)
      c.warnings.push_back("a run refuses this setup: \"" + host_shown(u) + "\"");
  }
  outcome r = foretell(s);
  for (const std::string &line : r.skipped)
    c.warnings.push_back("LASTCALL.BBS holds what is no caller; the next run skips it: " +
                         host_shown(line));
  for (const std::string &w : c.warnings) c.step("warning", "warning", "", nullptr, w);
  std::string exit = "exit code " + std::to_string(r.code);
  bool lines = r.action.find('\n') != std::string::npos;
  c.step("next-run", "next run", "", nullptr,
         lines ? "would end with " + exit + " after it reports:\n" + r.report
               : "would " + r.action + "; " + exit,
         [&](record_out &o) {
           o.meta("exit_code", std::to_string(r.code));
           o.meta("finishes_journal", yes_no(r.finishes));
           o.meta("callers", json_list(r.callers, true));
           o.meta("outputs", json_list(r.outputs));
           o.meta("report", r.report.empty() ? "null" : json_text(r.report));
         });
  return r.code == 0 ? 0 : 1;
}
