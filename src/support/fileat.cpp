// Whole reads and writes at a position, and the checks of a file of the program's own.
#include "support/fileat.h"

#include <algorithm>

constexpr uint16_t chunk = 0x8000; // the most that one read or write moves here

file_status file_write_all(int16_t h, const uint8_t *bytes, size_t n, size_t *put) {
  size_t done = 0;
  file_status s;
  while (done < n && s) {
    uint16_t part = uint16_t(std::min<size_t>(n - done, chunk));
    file_result<size_t> r = file_write(h, bytes + done, part);
    if (r) done += r.value;
    if (!r)
      s = r;
    else if (r.value != part)
      s = file_failed(dos_error::disk_full);
  }
  if (put) *put = done;
  return s;
}

// Moves a handle to a position.
static file_status seek_to(int16_t h, int64_t at) {
  file_result<int64_t> to = file_seek(h, at, 0);
  if (to && to.value != at) return file_failed(dos_error::general_failure);
  return to;
}

file_status file_write_at(int16_t h, int64_t at, const uint8_t *bytes, size_t n, size_t *put) {
  if (put) *put = 0;
  file_status s = seek_to(h, at);
  return s ? file_write_all(h, bytes, n, put) : s;
}

file_status file_cut_at(int16_t h, int64_t at) {
  file_status s = seek_to(h, at);
  return s ? file_status(file_write(h, "", 0)) : s;
}

file_status file_read_at(int16_t h, int64_t at, size_t n, std::vector<uint8_t> *out) {
  out->assign(n, 0);
  if (file_status s = seek_to(h, at); !s) return s;
  size_t done = 0;
  while (done < n) {
    uint16_t part = uint16_t(std::min<size_t>(n - done, chunk));
    file_result<size_t> got = file_read(h, out->data() + done, part);
    if (!got) return got;
    done += got.value;
    if (got.value < part) break;
  }
  out->resize(done);
  return {};
}

file_status file_read_exactly(int16_t h, int64_t at, size_t n, std::vector<uint8_t> *out) {
  file_status s = file_read_at(h, at, n, out);
  if (s && out->size() != n) return file_failed(dos_error::general_failure);
  return s;
}

file_status file_single_name(int16_t h) {
  file_result<dos_facts> f = file_facts(h);
  if (!f) return f;
  return f.value.links <= 1 ? file_status{} : file_failed(dos_error::linked);
}

dos_error file_refusal_cause(const std::string &path, dos_error refusal, file_system &fs) {
  if (!file_denied(refusal)) return refusal;
  file_result<dos_facts> f = fs.name_facts(path.c_str());
  return f && (f.value.link || !f.value.regular) ? dos_error::not_regular : refusal;
}
