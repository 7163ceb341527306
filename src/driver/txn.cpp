// The hand-over transaction: the journal's lock, the intent record, writes, undo, recovery.
#include "driver/txn.h"

#include "base/ascii.h"
#include "caller/run.h"
#include "dos/dos.h"
#include "dos/dos_faults.h"
#include "support/console.h"
#include "support/errors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

constexpr uint32_t lock_wait_us = 5000000; // how long a copy waits for another
constexpr uint16_t dos_epoch_date = 0x21;  // 1980-01-01, packed
constexpr uint16_t chunk = 0x8000;         // the most that one read or write moves here

std::string txn_journal_path(const std::string &bbs_dir) {
  return bbs_dir + "QUORBINE.JNL";
}

namespace {
// What open_or_make does with a file that is missing.
enum missing_file {
  LEAVE_MISSING,
  MAKE,
  MAKE_REOPENED, // made, then opened again with the sharing mode
};
} // namespace

// Opens a file for reading and writing, through open (file_open or file_open_regular) with
// the sharing mode. An existing file is never emptied, since another copy may have just
// made and written it; one that another copy makes meanwhile is opened. DOS makes a new
// file in compatibility mode, which shuts others out until it is opened again.
// Reports nothing; *making: the failure was the making; *made: this call made the file.
static int16_t open_or_make(int16_t (*open)(const char *, uint16_t, uint16_t),
                            const std::string &path, uint16_t sharing, missing_file missing,
                            bool *making, bool *made = nullptr) {
  *making = false;
  if (made) *made = false;
  // Another copy may make the file and remove it again (a hand-over that failed): a few
  // rounds of open and make find where it ended.
  for (int round = 0;; round++) {
    int16_t h = open(path.c_str(), FILE_READ_WRITE, sharing);
    if (h >= 0 || last_error != FILE_ERR_NOT_FOUND || missing == LEAVE_MISSING) return h;
    dos_fault_point("file-missing"); // where another copy may make it first
    h = file_create_new(path.c_str(), FILE_PERM_RW);
    if (h >= 0 && made) *made = true;
    if (h >= 0 && missing == MAKE) return h;
    if (h >= 0) {
      file_close(h);
    } else if (last_error != FILE_ERR_EXISTS) {
      *making = true;
      return -1;
    }
    h = open(path.c_str(), FILE_READ_WRITE, sharing);
    if (h >= 0 || last_error != FILE_ERR_NOT_FOUND || round == 2) return h;
  }
}

// Opens an output, denying others write access; an appended one is made when missing.
static int16_t open_output(int16_t (*open)(const char *, uint16_t, uint16_t),
                           const std::string &path, uint8_t kind, bool *making,
                           bool *made = nullptr) {
  return open_or_make(open, path, FILE_DENY_WRITE, kind == INTENT_APPEND ? MAKE : LEAVE_MISSING,
                      making, made);
}

// A file of the program's own must have one name: emptying it must change no other file.
static bool single_name(int16_t h) {
  dos_facts f;
  if (file_facts(h, &f) != 0) return false;
  if (f.links <= 1) return true;
  last_error = FILE_ERR_LINKED;
  return false;
}

// Opens the stamp, a regular file of one name, making it when it is missing; reports a
// failure.
static file_handle open_stamp(const std::string &path) {
  bool making = false;
  file_handle h(open_or_make(file_open_regular, path, FILE_DENY_WRITE, MAKE, &making));
  if (h.ok() && !single_name(h.get())) h.reset();
  if (!h.ok()) err_report(making ? ERR_CREATE : ERR_OPEN, path.c_str());
  return h;
}

// Why a name that an open of the program's own files refused cannot be one: a link or no
// regular file; else the refusal stands.
static void classify_refusal(const std::string &path) {
  int16_t err = last_error;
  dos_facts f;
  if (err == FILE_ERR_ACCESS && file_name_facts(path.c_str(), &f) == 0 && (f.link || !f.regular))
    err = FILE_ERR_NOT_REGULAR;
  last_error = err;
}

static std::string directory_of(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Whether the journal's name still gives the file that this copy holds.
static bool journal_in_place(const txn &t) {
  dos_facts mine, there;
  return file_facts(t.journal.get(), &mine) == 0 &&
         file_name_facts(t.journal_path.c_str(), &there) == 0 && mine.volume == there.volume &&
         mine.id == there.id;
}

bool txn_lock(txn &t, const std::string &bbs_dir, const std::string &stamp_path) {
  t.journal_path = txn_journal_path(bbs_dir);
  t.stamp_path = stamp_path;
  // A holder that is killed loses the lock with its handle; one that is alive finishes
  // within milliseconds, so the wait only ends in an error when something is stuck. A
  // copy that has just made the journal may hold it for a moment, so a refused open is
  // waited for as well.
  uint32_t waited = 0, step = 1000;
  for (;;) {
    // Every copy holds the journal open at once, so its maker opens it again.
    bool making = false;
    if (!t.journal.ok()) {
      t.journal = file_handle(
          open_or_make(file_open_regular, t.journal_path, FILE_DENY_NONE, MAKE_REOPENED, &making));
      if (!t.journal.ok() && !making && !file_conflict()) classify_refusal(t.journal_path);
      if (t.journal.ok() && !single_name(t.journal.get())) {
        err_report(ERR_OPEN, t.journal_path.c_str());
        return false;
      }
    }
    if (t.journal.ok() && file_lock(t.journal.get(), 0, 1) == 0) {
      // The lock counts only on the file that the name still gives: a journal removed or
      // replaced meanwhile is another copy's to lock.
      if (journal_in_place(t)) {
        std::string full;
        if (!file_true_name(t.journal_path.c_str(), &full)) {
          err_report(ERR_OPEN, t.journal_path.c_str());
          return false;
        }
        t.bbs = directory_of(full);
        dos_fault_point("journal-locked");
        return true;
      }
      t.journal.reset();
      last_error = FILE_ERR_ACCESS;
      last_dos_error = 33; // taken again at once, counted as a wait
    } else if (t.journal.ok() && last_error == 9) {
      last_error = FILE_ERR_NO_LOCKS; // DOS without SHARE: invalid function
    }
    if (making || !file_conflict()) {
      err_report(making ? ERR_CREATE : ERR_OPEN, t.journal_path.c_str());
      return false;
    }
    if (waited >= lock_wait_us) {
      if (t.journal.ok()) last_error = FILE_ERR_BUSY; // else the open's own refusal
      err_report(ERR_OPEN, t.journal_path.c_str());
      return false;
    }
    dos_wait(step);
    waited += step;
    step = std::min<uint32_t>(step * 2, 50000);
  }
}

// Writes all bytes; false with last_error set when not all went out. *put, when given, gets
// how many did.
static bool write_all(int16_t h, const uint8_t *bytes, size_t n, size_t *put = nullptr) {
  size_t done = 0;
  while (done < n) {
    uint16_t part = uint16_t(std::min<size_t>(n - done, chunk));
    int32_t r = file_write(h, bytes + done, part);
    if (r > 0) done += size_t(r);
    if (r != part) {
      if (r >= 0) last_error = FILE_ERR_DISK_FULL;
      if (put) *put = done;
      return false;
    }
  }
  if (put) *put = done;
  return true;
}

static bool write_at(int16_t h, int64_t at, const uint8_t *bytes, size_t n) {
  return file_seek(h, at, 0) == at && write_all(h, bytes, n);
}

// Cuts a file at a length.
static bool cut_at(int16_t h, int64_t at) {
  return file_seek(h, at, 0) == at && file_write(h, "", 0) == 0;
}

// Reads up to n bytes at a position.
static bool read_at(int16_t h, int64_t at, size_t n, std::vector<uint8_t> *out) {
  out->assign(n, 0);
  if (file_seek(h, at, 0) != at) return false;
  size_t done = 0;
  while (done < n) {
    uint16_t part = uint16_t(std::min<size_t>(n - done, chunk));
    int32_t got = file_read(h, out->data() + done, part);
    if (got < 0) return false;
    done += size_t(got);
    if (got < part) break;
  }
  out->resize(done);
  return true;
}

static bool clear_journal(txn &t) {
  bool ok = cut_at(t.journal.get(), 0);
  if (!ok) err_report(ERR_WRITE, t.journal_path.c_str());
  if (ok) t.intent_down = false;
  return ok;
}

// Adds a record at the journal's end, where it holds from then on; false after reporting.
static bool journal_add(txn &t, const intent &in) {
  std::vector<uint8_t> record = intent_encode(in);
  int64_t end = record.empty() ? -1 : file_seek(t.journal.get(), 0, 2);
  if (record.empty() || end < 0 || end + int64_t(record.size()) > int64_t(INTENT_MAX_JOURNAL) ||
      !write_all(t.journal.get(), record.data(), record.size())) {
    if (record.empty()) last_error = FILE_ERR_NAME_TOO_LONG;
    err_report(ERR_WRITE, t.journal_path.c_str());
    return false;
  }
  return true;
}

// Renews the stamp: a regular file with this content, dated as the last caller handed over.
static bool renew_stamp(txn &t, const std::vector<uint8_t> &content, uint16_t date, uint16_t time) {
  if (!t.stamp.ok()) {
    t.stamp = open_stamp(t.stamp_path);
    if (!t.stamp.ok()) return false;
  }
  int16_t h = t.stamp.get();
  bool ok = write_at(h, 0, content.data(), content.size()) && cut_at(h, int64_t(content.size()));
  ok = ok && file_set_time(h, date, time) == 0;
  int16_t err = last_error;
  // Closed here, so that no later write of this process can change its time again.
  int16_t closed = file_close(t.stamp.release());
  if (!ok) last_error = err;
  if (ok && closed == 0) return true;
  err_report(ERR_CREATE, t.stamp_path.c_str());
  return false;
}

// ---- recovery ---------------------------------------------------------------------------

// A hand-over in the journal that this run cannot finish: said with the journal's name, and
// the journal stays for a run that can.
static bool stuck(const txn &t, const std::string &why) {
  err_printf("Unable to finish the hand-over in '%s' : %s\r\n", t.journal_path.c_str(),
             why.c_str());
  return false;
}

// The task of a mailer file's bare name in upper case: INBOUND.HIS or INB<n>.HIS for the
// history, LASTCALL.QM or LASTC<n>.QM for the last-call file, n a task number other than 0.
static bool task_file(const std::string &base, uint8_t role) {
  const char *whole = role == INTENT_HISTORY ? "INBOUND.HIS" : "LASTCALL.QM";
  const char *front = role == INTENT_HISTORY ? "INB" : "LASTC";
  const char *back = role == INTENT_HISTORY ? ".HIS" : ".QM";
  if (base == whole) return true;
  size_t f = std::strlen(front), b = std::strlen(back);
  if (base.size() <= f + b || base.compare(0, f, front) != 0 ||
      base.compare(base.size() - b, b, back) != 0)
    return false;
  std::string n = base.substr(f, base.size() - f - b);
  size_t digits = n[0] == '-' ? 1 : 0;
  if (n.size() == digits || n.size() > digits + 5 || n[digits] == '0') return false;
  for (size_t i = digits; i < n.size(); i++)
    if (n[i] < '0' || n[i] > '9') return false;
  long v = std::strtol(n.c_str(), nullptr, 10);
  return v >= -32768 && v <= 32767;
}

enum verdict { MINE, GONE, FOREIGN };

// Whether an output of the journal is one that this run would write: a history or last-call
// file of some task in this run's mailer directory, or this run's text file. One whose
// directory has gone is gone.
static verdict judge(const txn &t, intent_output &o) {
  std::string base = o.path.substr(o.path.find_last_of("/\\") + 1);
  for (char &c : base) c = ascii_upper(c);
  if (o.role == INTENT_UNKNOWN) // an older release's record: known by kind and name
    o.role = o.kind == INTENT_HEAD             ? INTENT_LASTCALL
             : task_file(base, INTENT_HISTORY) ? INTENT_HISTORY
                                               : INTENT_TEXT;
  std::string mine;
  if (o.role == INTENT_TEXT) {
    if (t.scope.textfile.empty()) return FOREIGN;
    if (!file_true_name(t.scope.textfile.c_str(), &mine)) return GONE;
    return run_same_name(mine, o.path) ? MINE : FOREIGN;
  }
  if (!task_file(base, o.role)) return FOREIGN;
  if (!file_true_name((t.scope.qm_dir + base).c_str(), &mine)) {
    dos_facts f;
    return file_name_facts(directory_of(o.path).c_str(), &f) != 0 ? GONE : FOREIGN;
  }
  return run_same_name(directory_of(mine), directory_of(o.path)) ? MINE : FOREIGN;
}

namespace {
// An output of the journal as the roll-forward finds it.
struct pending {
  intent_output *plan;
  file_handle handle;
};
} // namespace

// Moves an appended piece: a record at the journal's end says where it goes now, before
// anything is written there.
static bool move_piece(txn &t, intent &in, intent_output &o, int64_t at,
                       std::vector<uint8_t> after) {
  o.at = at;
  o.after = std::move(after);
  return journal_add(t, in);
}

// Where an appended output stands after a cut-off hand-over; writes what is missing, never a
// second copy. The piece is whole at its place, cut off at the file's end, cut off with
// others' bytes behind it (completed in place, those bytes kept behind it), or not there.
static bool finish_append(txn &t, intent &in, int16_t h, intent_output &o) {
  int64_t size = file_seek(h, 0, 2);
  if (size < 0) return false;
  if (!o.after.empty()) { // completing in place was under way: the bytes from at are known
    std::vector<uint8_t> all = o.data;
    all.insert(all.end(), o.after.begin(), o.after.end());
    return write_at(h, o.at, all.data(), all.size());
  }
  std::vector<uint8_t> there;
  if (size > o.at &&
      !read_at(h, o.at, size_t(std::min<int64_t>(size - o.at, int64_t(o.data.size()))), &there))
    return false;
  size_t k = 0;
  while (k < there.size() && there[k] == o.data[k]) k++;
  if (k == o.data.size()) return true; // whole
  if (size == o.at + int64_t(k))       // cut off at the end, or not begun: the rest follows
    return write_at(h, size, o.data.data() + k, o.data.size() - k);
  if (o.written > 0 && k >= size_t(o.written)) {
    // Cut off, and others appended behind it: completed in place, their bytes after it.
    int64_t from = o.at + o.written;
    std::vector<uint8_t> after;
    if (size - from > int64_t(INTENT_MAX_TEXT)) {
      stuck(t, "'" + o.path + "' holds a cut record at " + std::to_string(o.at) +
                   ", followed by too much to move");
      return false;
    }
    if (!read_at(h, from, size_t(size - from), &after) || int64_t(after.size()) != size - from)
      return false;
    if (!move_piece(t, in, o, o.at, after)) return false;
    return finish_append(t, in, h, o);
  }
  // Not written there, others' bytes are (or the file was cut back below its place): the
  // piece goes at the end, once.
  if (!move_piece(t, in, o, size, {})) return false;
  return write_at(h, size, o.data.data(), o.data.size());
}

// A rewritten start: written whole, not at all or in part (new bytes, then old ones) is
// made whole; any other content is the mailer's own rewrite since, which is newer and stays.
static bool finish_head(int16_t h, const intent_output &o) {
  std::vector<uint8_t> there;
  if (!read_at(h, 0, o.data.size(), &there)) return false;
  size_t k = 0;
  while (k < there.size() && there[k] == o.data[k]) k++;
  if (k == o.data.size()) return true;
  for (size_t i = k; i < there.size(); i++)
    if (i >= o.old_head.size() || there[i] != o.old_head[i]) return true;
  return write_at(h, 0, o.data.data(), o.data.size());
}

// Reads the whole journal; false after reporting.
static bool read_journal(txn &t, std::vector<uint8_t> *bytes, bool *too_long) {
  int16_t j = t.journal.get();
  int64_t size = file_seek(j, 0, 2);
  *too_long = size > int64_t(INTENT_MAX_JOURNAL);
  if (size < 0) {
    err_report(ERR_SEEK, t.journal_path.c_str());
    return false;
  }
  if (size == 0 || *too_long) {
    bytes->clear();
    return true;
  }
  if (!read_at(j, 0, size_t(size), bytes) || int64_t(bytes->size()) != size) {
    err_report(ERR_READ, t.journal_path.c_str());
    return false;
  }
  return true;
}

bool txn_recover(txn &t) {
  std::vector<uint8_t> bytes;
  bool too_long = false;
  if (!read_journal(t, &bytes, &too_long)) return false;
  if (too_long) return stuck(t, "it is longer than any journal of this program");
  if (bytes.empty()) return true;
  intent in;
  // A record cut while it was written came before any output was touched.
  if (!intent_decode(bytes.data(), bytes.size(), &in)) return clear_journal(t);
  stamp_state now;
  if (!stamp_state_read(t.stamp_path.c_str(), &now)) {
    err_report(ERR_READ, t.stamp_path.c_str());
    return false;
  }
  switch (run_journal_fate(in, t.bbs + "/QUORBINE.JNL", now)) {
  case JOURNAL_OTHER_BBS:
    return stuck(t, "it was made for the BBS in '" + in.bbs + "'");
  case JOURNAL_COUNTED: // finished but for the emptying
    return clear_journal(t);
  case JOURNAL_FINISH:
    break;
  }

  // Every output is judged and opened before anything is written.
  std::vector<pending> outs;
  for (intent_output &o : in.outputs) {
    verdict v = judge(t, o);
    if (v == FOREIGN) return stuck(t, "it writes to '" + o.path + "', which this run does not");
    if (v == GONE) continue;
    // Made anew when it went missing, a regular file reached without a link; a last-call
    // file that went stays away.
    bool making = false;
    file_handle h(open_output(file_open_regular, o.path, o.kind, &making));
    if (!h.ok() && last_error == FILE_ERR_NOT_FOUND &&
        (o.kind == INTENT_HEAD || last_dos_error == 3))
      continue;
    if (!h.ok()) {
      classify_refusal(o.path);
      return stuck(t, std::string(making ? "Unable to create '" : "Unable to open '") + o.path +
                          "' : " + err_text(last_error));
    }
    outs.push_back({&o, std::move(h)});
  }
  for (pending &p : outs) {
    dos_fault_point("recover-output");
    intent_output &o = *p.plan;
    bool ok = o.kind == INTENT_HEAD ? finish_head(p.handle.get(), o)
                                    : finish_append(t, in, p.handle.get(), o);
    if (ok && file_close(p.handle.release()) != 0) ok = false;
    if (!ok) {
      err_report(ERR_WRITE, o.path.c_str());
      return false;
    }
  }
  if (!renew_stamp(t, in.stamp, in.stamp_date, in.stamp_time) || !clear_journal(t)) return false;
  con_out((in.report + "\r\n").c_str());
  return true;
}

// ---- the hand-over ----------------------------------------------------------------------

// Removes an output that this hand-over made and that holds nothing: a failed run leaves no
// empty file behind that nobody asked for.
static void remove_made(txn_output &o) {
  dos_facts held, named;
  if (!o.handle.ok() || file_facts(o.handle.get(), &held) != 0 || held.size != 0) return;
  if (file_name_facts(o.path.c_str(), &named) != 0 || named.id != held.id ||
      named.volume != held.volume)
    return;
  // Removed while it is held, where the host allows that, so that nobody gets in between.
  if (file_delete(o.path.c_str()) == 0) return;
  o.handle.reset();
  file_delete(o.path.c_str());
}

txn::~txn() {
  if (intent_down) return; // the journal has it, for the next run
  for (txn_output &o : outputs)
    if (o.made) remove_made(o);
}

void txn_begin(txn &t) {
  t.outputs.clear();
  t.stamp.reset();
  t.stamp_missing = false;
  t.intent_down = false;
}

bool txn_add(txn &t, const std::string &path, uint8_t kind, uint8_t role,
             std::vector<uint8_t> data) {
  txn_output o;
  o.path = path;
  o.plan.kind = kind;
  o.plan.role = role;
  o.plan.data = std::move(data);
  bool making = false;
  o.handle = file_handle(open_output(file_open, path, kind, &making, &o.made));
  if (!o.handle.ok()) {
    err_report(making ? ERR_CREATE : ERR_OPEN, path.c_str());
    return false;
  }
  int16_t h = o.handle.get();
  int16_t device = file_is_device(h);
  if (device < 0) {
    err_report(ERR_OPEN, path.c_str());
    t.outputs.push_back(std::move(o));
    return false;
  }
  o.device = device == 1;
  if (!o.device) {
    // Where it ends now, to append there and to cut it back after a failure.
    o.plan.old_size = o.plan.at = file_seek(h, 0, 2);
    bool ok = o.plan.old_size >= 0;
    if (!ok) err_report(ERR_SEEK, path.c_str());
    if (ok && kind == INTENT_HEAD && !read_at(h, 0, o.plan.data.size(), &o.plan.old_head)) {
      err_report(ERR_READ, path.c_str());
      ok = false;
    }
    if (!ok) {
      t.outputs.push_back(std::move(o)); // so that one made here goes again
      return false;
    }
  }
  t.outputs.push_back(std::move(o));
  return true;
}

bool txn_open_stamp(txn &t, stamp_state *state) {
  t.stamp = file_handle(file_open_regular(t.stamp_path.c_str(), FILE_READ_WRITE, FILE_DENY_WRITE));
  t.stamp_missing = !t.stamp.ok() && last_error == FILE_ERR_NOT_FOUND && last_dos_error == 2;
  *state = stamp_state{};
  if (t.stamp_missing) return true;
  if (!t.stamp.ok() || !single_name(t.stamp.get())) {
    err_report(ERR_CREATE, t.stamp_path.c_str());
    return false;
  }
  if (!stamp_state_of(t.stamp.get(), state)) {
    err_report(ERR_READ, t.stamp_path.c_str());
    return false;
  }
  return true;
}

// Puts every output that a write reached back as it was; reports each that cannot be. An
// appended piece that stays cut is noted in the journal, so that the next run completes it
// in place even when others append behind it meanwhile.
static bool undo(txn &t, intent &in, const std::vector<size_t> &put) {
  bool all = true;
  for (size_t i = 0; i < t.outputs.size(); i++) {
    txn_output &o = t.outputs[i];
    if (!o.touched || o.device || !o.handle.ok()) continue;
    int16_t h = o.handle.get();
    const intent_output &p = o.plan;
    bool ok = p.old_head.empty() || write_at(h, 0, p.old_head.data(), p.old_head.size());
    if (ok && cut_at(h, p.old_size)) continue;
    err_report(ERR_WRITE, o.path.c_str());
    all = false;
    if (p.kind != INTENT_APPEND || put[i] == 0) continue;
    for (intent_output &r : in.outputs)
      if (r.path == p.path) r.written = int64_t(put[i]);
    journal_add(t, in); // when even that fails, the piece is taken as never written
  }
  return all;
}

bool txn_write(txn &t, intent in) {
  in.bbs = t.bbs;
  in.outputs.clear();
  for (txn_output &o : t.outputs) {
    if (o.device) continue; // what went into a pipe cannot be checked afterwards
    if (!file_true_name(o.path.c_str(), &o.plan.path)) {
      err_report(ERR_OPEN, o.path.c_str());
      return false;
    }
    in.outputs.push_back(o.plan);
  }
  // A journal removed since the lock was taken (a sysop clearing a stuck hand-over) holds
  // the lock for nobody: an intent written there would go with it. Nothing is written then.
  if (!journal_in_place(t)) {
    last_error = FILE_ERR_NOT_FOUND;
    err_report(ERR_WRITE, t.journal_path.c_str());
    return false;
  }
  // Recovery left the journal empty with its handle at the start. A record without outputs
  // (every one a pipe or device) still keeps the stamp and the console lines, so that a
  // cut-off run is completed without writing the pipes a second time.
  if (!journal_add(t, in)) {
    clear_journal(t); // a cut record is no intent, but the next run is spared reading it
    return false;
  }
  t.intent_down = true;
  dos_fault_point("intent-written");
  if (t.stamp_missing) {
    // Made only now and dated at the start of DOS time, so that until the commit it covers
    // no caller: a stamp made before the intent, if the run ended there, would hide one.
    t.stamp = open_stamp(t.stamp_path);
    if (t.stamp.ok() && file_set_time(t.stamp.get(), dos_epoch_date, 0) != 0) {
      err_report(ERR_CREATE, t.stamp_path.c_str());
      t.stamp.reset();
    }
    if (!t.stamp.ok()) {
      clear_journal(t);
      return false;
    }
  }
  // Disk files first, pipes last: a failure among the files then reaches no pipe.
  std::vector<size_t> put(t.outputs.size(), 0);
  for (int pass = 0; pass < 2; pass++)
    for (size_t i = 0; i < t.outputs.size(); i++) {
      txn_output &o = t.outputs[i];
      if (o.device != (pass == 1)) continue;
      o.touched = true; // even a failed write may have put some bytes down
      // An appended file's handle stands at its end since txn_add.
      int16_t h = o.handle.get();
      const std::vector<uint8_t> &data = o.plan.data;
      if (!o.device && o.plan.kind == INTENT_HEAD ? write_at(h, 0, data.data(), data.size())
                                                  : write_all(h, data.data(), data.size(), &put[i]))
        continue;
      err_report(ERR_WRITE, o.path.c_str());
      if (undo(t, in, put)) clear_journal(t);
      return false;
    }
  // Network file systems report a lost write at the close; the next run then finishes it.
  for (txn_output &o : t.outputs)
    if (file_close(o.handle.release()) != 0) {
      err_report(ERR_WRITE, o.path.c_str());
      return false;
    }
  return true;
}

bool txn_commit(txn &t, const std::vector<uint8_t> &stamp, uint16_t date, uint16_t time) {
  return renew_stamp(t, stamp, date, time) && clear_journal(t);
}
