// The hand-over's byte formats: the BBS's last-caller record and the mailer's two records.
#include "records/records.h"

#include "base/bytes.h"

#include <algorithm>
#include <cstring>

// LASTCALL.BBS record:
//   0    1   line
//   1    1   length of name (0 to 35)
//   2    35  name
//   37   36  (not read)
//   73   1   length of city (0 to 25)
//   74   25  city
//   99   2   speed, 0 for a local caller
//   101  4   times
//   105  1   length of logon_time (not read)
//   106  5   logon_time "HH:MM"
//   111  1   length of logoff_time (not read)
//   112  5   logoff_time "HH:MM"
//   117  1   (not read; taken as 0 so that the last conversion ends there)
ra_lastcall ra_lastcall_decode(const ra_lastcall_rec &rec) {
  uint8_t b[RA_LASTCALL_SIZE];
  std::memcpy(b, rec.bytes, sizeof b);
  b[117] = 0;
  const char *c = reinterpret_cast<const char *>(b);
  const char *end = c + RA_LASTCALL_SIZE;
  ra_lastcall r;
  r.line = b[0];
  r.name = pstr_get(b, RA_LASTCALL_NAME);
  r.city = pstr_get(b, RA_LASTCALL_CITY);
  r.speed = get_u16le(b + 99);
  r.times = get_u32le(b + 101);
  r.logon_hour = decimal16(c + 106, end);
  r.logon_minute = decimal16(c + 109, end);
  r.logoff_hour = decimal16(c + 112, end);
  r.logoff_minute = decimal16(c + 115, end);
  return r;
}

ra_record_flaw ra_lastcall_flaw(const ra_lastcall_rec &rec) {
  const uint8_t *b = rec.bytes;
  if (std::all_of(b, b + RA_LASTCALL_SIZE, [](uint8_t x) { return x == 0; })) return RA_ALL_ZERO;
  bool texts = b[RA_LASTCALL_NAME.at] <= RA_LASTCALL_NAME.width &&
               b[RA_LASTCALL_CITY.at] <= RA_LASTCALL_CITY.width;
  bool times = b[105] == 5 && b[108] == ':' && b[111] == 5 && b[114] == ':';
  return texts && times ? RA_CALLER : RA_IMPOSSIBLE;
}

// Inbound history record:
//   0   2   year of the log-off date
//   2   2   month
//   4   2   day
//   6   2   hour of the log-off time (signed)
//   8   2   minute (signed)
//   10  10  zero
//   20  1   length of caller (0 to 30)
//   21  30  caller: speed prefix and name
//   51  1   length of location (0 to 37)
//   52  37  location: the city
//   89  1   task, low eight bits
//   90  2   online seconds
//   92  10  zero
void qm_inbound_encode(const qm_inbound &rec, uint8_t out[QM_INBOUND_SIZE]) {
  std::memset(out, 0, QM_INBOUND_SIZE);
  put_u16le(out + 0, rec.year);
  put_u16le(out + 2, rec.month);
  put_u16le(out + 4, rec.day);
  put_u16le(out + 6, uint16_t(rec.hour));
  put_u16le(out + 8, uint16_t(rec.minute));
  pstr_put(out, QM_INBOUND_CALLER, rec.caller);
  pstr_put(out, QM_INBOUND_LOCATION, rec.location);
  out[89] = rec.task;
  put_u16le(out + 90, rec.online_seconds);
}

qm_inbound qm_inbound_decode(const uint8_t in[QM_INBOUND_SIZE]) {
  qm_inbound r;
  r.year = get_u16le(in + 0);
  r.month = get_u16le(in + 2);
  r.day = get_u16le(in + 4);
  r.hour = int16_t(get_u16le(in + 6));
  r.minute = int16_t(get_u16le(in + 8));
  r.caller = pstr_get(in, QM_INBOUND_CALLER);
  r.location = pstr_get(in, QM_INBOUND_LOCATION);
  r.task = in[89];
  r.online_seconds = get_u16le(in + 90);
  return r;
}

qm_inbound inbound_for(const ra_lastcall &caller, int16_t task, const dos_moment &now) {
  qm_inbound r;
  r.hour = caller.logoff_hour;
  r.minute = caller.logoff_minute;
  uint16_t y = uint16_t(now.year), m = uint16_t(now.month), d = uint16_t(now.day);
  if (now.hour < r.hour || (now.hour == r.hour && now.minute < r.minute))
    days_to_ymd(ymd_to_days(y, m, d) - 1, &y, &m, &d); // logged off before midnight
  r.year = y;
  r.month = m;
  r.day = d;
  r.task = uint8_t(task);
  int32_t on = caller.logon_hour * 60 + caller.logon_minute;
  int32_t off = caller.logoff_hour * 60 + caller.logoff_minute;
  if (off < on) off += 1440;
  r.online_seconds = uint16_t(uint32_t((off - on + 1) * 60));
  char prefix[16];
  if (caller.speed != 0)
    text_format(prefix, sizeof prefix, "(%5u) ", unsigned(caller.speed));
  else
    std::strcpy(prefix, "(Local) ");
  r.caller = std::string(prefix) + caller.name.substr(0, 30 - std::strlen(prefix));
  r.location = caller.city.substr(0, 37);
  return r;
}

qm_caller qm_caller_split(const std::string &field) {
  qm_caller c{false, 0, field};
  if (field.size() < 8 || field[0] != '(' || field[6] != ')' || field[7] != ' ') return c;
  std::string speed = field.substr(1, 5);
  uint32_t v = 0;
  if (speed != "Local") { // else "%5u": blanks, then at least one digit
    size_t i = speed.find_first_not_of(' ');
    if (i == std::string::npos) return c;
    for (; i < speed.size(); i++) {
      if (speed[i] < '0' || speed[i] > '9') return c;
      v = v * 10 + uint32_t(speed[i] - '0');
    }
    if (v > 0xFFFF || v == 0) return c;
  }
  return {true, uint16_t(v), field.substr(8)};
}

// Last-call record:
//   0   1   length of caller   } as in the history record
//   1   30  caller             }
//   31  1   length of location }
//   32  37  location           }
//   69  11  zero
//   80  4   seconds from 1970 to the log-off, local clock
void build_lastcall(const qm_inbound &in, uint8_t out[QM_LASTCALL_SIZE]) {
  std::memset(out, 0, QM_LASTCALL_SIZE);
  pstr_put(out, QM_LASTCALL_CALLER, in.caller);
  pstr_put(out, QM_LASTCALL_LOCATION, in.location);
  struct tm t = {};
  t.tm_sec = 0;
  t.tm_min = in.minute;
  t.tm_hour = in.hour;
  t.tm_mday = in.day;
  t.tm_mon = in.month - 1;
  t.tm_year = in.year - 1900;
  t.tm_isdst = -1;
  put_u32le(out + 80, tm_to_seconds(&t));
}

qm_lastcall qm_lastcall_decode(const uint8_t in[QM_LASTCALL_SIZE]) {
  qm_lastcall r;
  r.caller = pstr_get(in, QM_LASTCALL_CALLER);
  r.location = pstr_get(in, QM_LASTCALL_LOCATION);
  r.logoff_seconds = get_u32le(in + 80);
  return r;
}

// A text up to a NUL among its characters, control characters (an escape sequence, a line
// end) shown as '?': what a caller's record holds must not steer whoever reads the file.
static std::string plain(const std::string &text) {
  std::string out = text.c_str();
  for (char &c : out)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

int build_text_line(const ra_lastcall &caller, char out[TEXT_LINE_SIZE]) {
  std::memset(out, ' ', TEXT_LINE_SIZE);
  char piece[64];
  int p = text_format(piece, sizeof piece, "%2d:%02d-%2d:%02d  ", caller.logon_hour,
                      caller.logon_minute, caller.logoff_hour, caller.logoff_minute);
  std::string left = std::string(piece, size_t(p)) + plain(caller.name) + ", " + plain(caller.city);
  std::memcpy(out, left.data(), left.size() < 60 ? left.size() : 60); // cut at column 60
  int n = 60;
  if (caller.speed != 0)
    n += text_format(piece, sizeof piece, "  %5u", unsigned(caller.speed));
  else
    n += text_format(piece, sizeof piece, "  Local");
  std::memcpy(out + 60, piece, size_t(n - 60));
  int k = text_format(piece, sizeof piece, "  %5lu  %2u\r\n",
                      static_cast<unsigned long>(caller.times), unsigned(caller.line));
  std::memcpy(out + n, piece, size_t(k));
  return n + k;
}
