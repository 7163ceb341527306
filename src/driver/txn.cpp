// The hand-over transaction: the journal's lock, the intent record, writes, undo, recovery.
#include "driver/txn.h"

#include "dos/dos.h"
#include "support/console.h"
#include "support/errors.h"

#include <algorithm>

constexpr uint32_t lock_wait_us = 5000000; // how long a copy waits for another
constexpr uint16_t journal_max = 0xFFFF;   // read in one call: no intent record is longer
constexpr uint16_t dos_epoch_date = 0x21;  // 1980-01-01, packed

static_assert(INTENT_MAX_RECORD <= journal_max, "an intent record is written in one call");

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
// Reports nothing; *making: the failure was the making.
static int16_t open_or_make(int16_t (*open)(const char *, uint16_t, uint16_t),
                            const std::string &path, uint16_t sharing, missing_file missing,
                            bool *making) {
  *making = false;
  int16_t h = open(path.c_str(), FILE_READ_WRITE, sharing);
  if (h >= 0 || last_error != FILE_ERR_NOT_FOUND || missing == LEAVE_MISSING) return h;
  h = file_create_new(path.c_str(), FILE_PERM_RW);
  if (h >= 0 && missing == MAKE) return h;
  if (h >= 0)
    file_close(h);
  else if (last_error != FILE_ERR_EXISTS) {
    *making = true;
    return -1;
  }
  return open(path.c_str(), FILE_READ_WRITE, sharing);
}

// Opens an output, denying others write access; an appended one is made when missing.
static int16_t open_output(const std::string &path, uint8_t kind, bool *making) {
  return open_or_make(file_open, path, FILE_DENY_WRITE,
                      kind == INTENT_APPEND ? MAKE : LEAVE_MISSING, making);
}

// Opens the stamp, a regular file, making it when it is missing; reports a failure.
static file_handle open_stamp(const std::string &path) {
  bool making = false;
  file_handle h(open_or_make(file_open_regular, path, FILE_DENY_WRITE, MAKE, &making));
  if (!h.ok()) err_report(making ? ERR_CREATE : ERR_OPEN, path.c_str());
  return h;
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
    if (!t.journal.ok())
      t.journal = file_handle(
          open_or_make(file_open_regular, t.journal_path, FILE_DENY_NONE, MAKE_REOPENED, &making));
    if (t.journal.ok() && file_lock(t.journal.get(), 0, 1) == 0) return true;
    if (making || last_error != FILE_ERR_ACCESS) {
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

// Writes all bytes; false with last_error set when not all went out.
static bool write_all(int16_t h, const uint8_t *bytes, size_t n) {
  int32_t put = n ? file_write(h, bytes, uint16_t(n)) : 0;
  if (put == int32_t(n)) return true;
  if (put >= 0) last_error = FILE_ERR_DISK_FULL;
  return false;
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
  int32_t got = n ? file_read(h, out->data(), uint16_t(n)) : 0;
  if (got < 0) return false;
  out->resize(size_t(got));
  return true;
}

static bool clear_journal(txn &t) {
  bool ok = cut_at(t.journal.get(), 0);
  if (!ok) err_report(ERR_WRITE, t.journal_path.c_str());
  return ok;
}

// Renews the stamp: empty, a regular file, dated as the last caller handed over.
static bool renew_stamp(txn &t, uint16_t date, uint16_t time) {
  if (!t.stamp.ok()) {
    t.stamp = open_stamp(t.stamp_path);
    if (!t.stamp.ok()) return false;
  }
  int16_t h = t.stamp.get();
  int64_t size = file_seek(h, 0, 2);
  bool ok = size == 0 || (size > 0 && cut_at(h, 0));
  ok = ok && file_set_time(h, date, time) == 0;
  int16_t err = last_error;
  // Closed here, so that no later write of this process can change its time again.
  int16_t closed = file_close(t.stamp.release());
  if (!ok) last_error = err;
  if (ok && closed == 0) return true;
  err_report(ERR_CREATE, t.stamp_path.c_str());
  return false;
}

// Where an appended output stands after a cut-off hand-over; writes what is missing.
static bool finish_append(int16_t h, const intent_output &o) {
  int64_t size = file_seek(h, 0, 2);
  if (size < 0) return false;
  std::vector<uint8_t> there;
  if (size > o.old_size) {
    size_t n = size_t(std::min<int64_t>(size - o.old_size, int64_t(o.data.size())));
    if (!read_at(h, o.old_size, n, &there)) return false;
  }
  bool prefix = !there.empty() && std::equal(there.begin(), there.end(), o.data.begin());
  if (prefix && there.size() == o.data.size()) return true; // written whole
  if (prefix && size - o.old_size == int64_t(there.size())) // cut off: the rest follows
    return write_at(h, size, o.data.data() + there.size(), o.data.size() - there.size());
  // Not written (others may have appended since): the bytes go at the end.
  return write_at(h, size, o.data.data(), o.data.size());
}

// A rewritten start: written whole, not at all or in part (new bytes, then old ones) is
// made whole; any other content is the owner's own rewrite and stays.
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

bool txn_recover(txn &t) {
  int16_t j = t.journal.get();
  int64_t size = file_seek(j, 0, 2);
  if (size < 0) {
    err_report(ERR_SEEK, t.journal_path.c_str());
    return false;
  }
  if (size == 0) return true;
  std::vector<uint8_t> bytes;
  if (!read_at(j, 0, size_t(std::min<int64_t>(size, journal_max)), &bytes)) {
    err_report(ERR_READ, t.journal_path.c_str());
    return false;
  }
  intent in;
  // A record cut while it was written came before any output was touched.
  if (int64_t(bytes.size()) != size || !intent_decode(bytes.data(), bytes.size(), &in))
    return clear_journal(t);
  for (const intent_output &o : in.outputs) {
    // Made anew when it went missing; a last-call file that went stays away.
    bool making = false;
    file_handle h(open_output(o.path, o.kind, &making));
    if (!h.ok() && o.kind == INTENT_HEAD && last_error == FILE_ERR_NOT_FOUND && last_dos_error == 2)
      continue;
    if (!h.ok()) {
      err_report(making ? ERR_CREATE : ERR_OPEN, o.path.c_str());
      return false;
    }
    bool ok = o.kind == INTENT_HEAD ? finish_head(h.get(), o) : finish_append(h.get(), o);
    if (ok && file_close(h.release()) != 0) ok = false;
    if (!ok) {
      err_report(ERR_WRITE, o.path.c_str());
      return false;
    }
  }
  if (!renew_stamp(t, in.stamp_date, in.stamp_time) || !clear_journal(t)) return false;
  con_out((in.report + "\r\n").c_str());
  return true;
}

bool txn_add(txn &t, const std::string &path, uint8_t kind, std::vector<uint8_t> data) {
  txn_output o;
  o.path = path;
  o.plan.kind = kind;
  o.plan.data = std::move(data);
  bool making = false;
  o.handle = file_handle(open_output(path, kind, &making));
  if (!o.handle.ok()) {
    err_report(making ? ERR_CREATE : ERR_OPEN, path.c_str());
    return false;
  }
  int16_t h = o.handle.get();
  int16_t device = file_is_device(h);
  if (device < 0) {
    err_report(ERR_OPEN, path.c_str());
    return false;
  }
  o.device = device == 1;
  if (!o.device) {
    // Where it ends now, to append there and to cut it back after a failure.
    o.plan.old_size = file_seek(h, 0, 2);
    if (o.plan.old_size < 0) {
      err_report(ERR_SEEK, path.c_str());
      return false;
    }
    if (kind == INTENT_HEAD && !read_at(h, 0, o.plan.data.size(), &o.plan.old_head)) {
      err_report(ERR_READ, path.c_str());
      return false;
    }
  }
  t.outputs.push_back(std::move(o));
  return true;
}

bool txn_open_stamp(txn &t) {
  t.stamp = file_handle(file_open_regular(t.stamp_path.c_str(), FILE_READ_WRITE, FILE_DENY_WRITE));
  t.stamp_missing = !t.stamp.ok() && last_error == FILE_ERR_NOT_FOUND && last_dos_error == 2;
  if (t.stamp.ok() || t.stamp_missing) return true;
  err_report(ERR_CREATE, t.stamp_path.c_str());
  return false;
}

// Puts every output that a write reached back as it was; reports each that cannot be.
static bool undo(txn &t) {
  bool all = true;
  for (txn_output &o : t.outputs) {
    if (!o.touched || o.device || !o.handle.ok()) continue;
    int16_t h = o.handle.get();
    const intent_output &p = o.plan;
    bool ok = p.old_head.empty() || write_at(h, 0, p.old_head.data(), p.old_head.size());
    if (!(ok && cut_at(h, p.old_size))) {
      err_report(ERR_WRITE, o.path.c_str());
      all = false;
    }
  }
  return all;
}

bool txn_write(txn &t, uint16_t stamp_date, uint16_t stamp_time, const std::string &report) {
  intent in;
  in.stamp_date = stamp_date;
  in.stamp_time = stamp_time;
  in.report = report;
  for (txn_output &o : t.outputs) {
    if (o.device) continue; // what went into a pipe cannot be checked afterwards
    if (!file_true_name(o.path.c_str(), &o.plan.path)) {
      err_report(ERR_OPEN, o.path.c_str());
      return false;
    }
    in.outputs.push_back(o.plan);
  }
  std::vector<uint8_t> record = intent_encode(in);
  if (record.empty()) {
    // A full name too long to keep. A record without outputs (every one a pipe or device)
    // still keeps the stamp's date and the console line, so that a cut-off run is completed
    // without writing the pipes a second time.
    last_error = FILE_ERR_NAME_TOO_LONG;
    err_report(ERR_WRITE, t.journal_path.c_str());
    return false;
  }
  // Recovery left the journal empty with its handle at the start.
  if (!write_all(t.journal.get(), record.data(), record.size())) {
    err_report(ERR_WRITE, t.journal_path.c_str());
    clear_journal(t); // a cut record is no intent, but the next run is spared reading it
    return false;
  }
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
  for (int pass = 0; pass < 2; pass++)
    for (txn_output &o : t.outputs) {
      if (o.device != (pass == 1)) continue;
      o.touched = true; // even a failed write may have put some bytes down
      // An appended file's handle stands at its end since txn_add.
      int16_t h = o.handle.get();
      const std::vector<uint8_t> &data = o.plan.data;
      if (!o.device && o.plan.kind == INTENT_HEAD ? write_at(h, 0, data.data(), data.size())
                                                  : write_all(h, data.data(), data.size()))
        continue;
      err_report(ERR_WRITE, o.path.c_str());
      if (undo(t)) clear_journal(t);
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

bool txn_commit(txn &t, uint16_t stamp_date, uint16_t stamp_time) {
  return renew_stamp(t, stamp_date, stamp_time) && clear_journal(t);
}
