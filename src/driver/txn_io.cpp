// The file steps that the hand-over and its roll-forward share.
#include "driver/txn_io.h"

#include "dos/dos_faults.h"
#include "support/errors.h"

#include <algorithm>

namespace txn_io {

file_result<file_handle> open_or_make(file_system &fs, file_open_kind kind, const std::string &path,
                                      file_sharing sharing, missing_file missing, uint32_t wait_us,
                                      bool *making, bool *made) {
  *making = false;
  if (made) *made = false;
  // Another copy may make the file and remove it again (a hand-over that failed): a few
  // rounds of open and make find where it ended.
  for (int round = 0;; round++) {
    file_result<file_handle> h =
        fs.open(path.c_str(), kind, file_access::read_write, sharing, wait_us);
    if (h || !file_missing(h.error) || missing == LEAVE_MISSING) return h;
    dos_fault_point("file-missing"); // where another copy may make it first
    h = fs.create_new(path.c_str());
    if (h && made) *made = true;
    if (h && missing == MAKE) return h;
    if (h) {
      h.value.reset();
    } else if (!file_already_there(h.error)) {
      *making = true;
      return h;
    }
    h = fs.open(path.c_str(), kind, file_access::read_write, sharing, wait_us);
    if (h || !file_missing(h.error) || round == 2) return h;
  }
}

file_result<file_handle> open_output(file_system &fs, file_open_kind open, const std::string &path,
                                     uint8_t kind, bool *making, bool *made) {
  return open_or_make(fs, open, path, file_sharing::deny_write,
                      kind == INTENT_APPEND ? MAKE : LEAVE_MISSING, file_share_retry_us, making,
                      made);
}

file_handle open_stamp(file_system &fs, const std::string &path, failure *why, bool *made) {
  bool making = false;
  file_result<file_handle> h =
      open_or_make(fs, file_open_kind::regular, path, file_sharing::deny_write, MAKE,
                   file_share_retry_us, &making, made);
  if (h)
    if (file_status one = file_single_name(h.value.get()); !one) h = one;
  if (!h) {
    *why = failed(making ? file_action::create : file_action::open, path, h.error);
    return file_handle();
  }
  return std::move(h.value);
}

file_status put_piece(int16_t h, int64_t size, int64_t at, const std::vector<uint8_t> &data) {
  int64_t end = at + int64_t(data.size());
  // The place reaches the disk before the bytes: a power cut that kept a first part of them
  // and lost the size change would leave a piece cut short, with others appending behind it.
  if (size < end)
    if (file_status s = file_cut_at(h, end); !s || !(s = file_sync(h))) return s;
  dos_fault_point("piece-reserved");
  return file_write_at(h, at, data.data(), data.size());
}

file_status keep_before(int16_t h, intent_output &o) {
  int64_t k = std::min<int64_t>(o.at, int64_t(INTENT_BEFORE));
  return file_read_exactly(h, o.at - k, size_t(k), &o.before);
}

file_status force_output(int16_t h, bool *made, bool times) {
  file_status s = file_sync(h, times);
  if (s && *made) s = file_sync_dir(h);
  if (s) *made = false; // its entry is on the disk now
  return s;
}

std::string directory_of(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool journal_in_place(const txn &t) {
  file_result<dos_facts> mine = file_facts(t.journal.get());
  file_result<dos_facts> there = t.fs->name_facts(t.journal_path.c_str());
  return mine && there && mine.value.volume == there.value.volume &&
         mine.value.id == there.value.id;
}

failure clear_journal(txn &t) {
  file_status s = file_cut_at(t.journal.get(), 0);
  if (!s) return failed(file_action::write, t.journal_path, s.error);
  t.intent_down = false;
  return {};
}

failure journal_add(txn &t, const intent &in) {
  std::vector<uint8_t> record = intent_encode(in);
  file_status s = record.empty() ? file_failed(dos_error::name_too_long) : file_status{};
  if (s) {
    file_result<int64_t> end = file_seek(t.journal.get(), 0, 2);
    if (end && end.value + int64_t(record.size()) > int64_t(INTENT_MAX_JOURNAL))
      s = file_failed(dos_error::disk_full);
    else if (end)
      s = file_write_all(t.journal.get(), record.data(), record.size());
    else
      s = end;
  }
  if (s) s = force_output(t.journal.get(), &t.journal_made);
  if (!s) return failed(file_action::write, t.journal_path, s.error);
  return {};
}

failure renew_stamp(txn &t, const std::vector<uint8_t> &content, file_time when, bool force) {
  if (!t.stamp.ok()) {
    failure why;
    bool made = false;
    t.stamp = open_stamp(*t.fs, t.stamp_path, &why, &made);
    t.stamp_made = t.stamp_made || made;
    if (!t.stamp.ok()) return why;
  }
  int16_t h = t.stamp.get();
  file_status s = file_write_at(h, 0, content.data(), content.size());
  if (s) s = file_cut_at(h, int64_t(content.size()));
  if (s) s = file_set_time(h, when);
  // Its date too: a stamp dated when it was written instead would cover later callers.
  if (s && force) s = force_output(h, &t.stamp_made, true);
  // Closed here, so that no later write of this process can change its time again.
  file_status closed = t.stamp.close();
  if (s && closed) return {};
  return failed(file_action::create, t.stamp_path, !s ? s.error : closed.error);
}

} // namespace txn_io
