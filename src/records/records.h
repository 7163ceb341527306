// The hand-over's byte formats: the BBS's last-caller record and the mailer's two records.
#pragma once

#include "base/text.h"
#include "datetime/datetime.h"
#include "dos/dos_rules.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t RA_LASTCALL_SIZE = 118; // one record of LASTCALL.BBS
constexpr size_t QM_INBOUND_SIZE = 102;  // one record of the inbound history
constexpr size_t QM_LASTCALL_SIZE = 84;  // the mailer's last-call record
constexpr size_t TEXT_LINE_SIZE = 256;   // room for the text-file line

// The texts of the records, where the viewer shows them as stored.
inline constexpr pstr_field RA_LASTCALL_NAME{1, 35};
inline constexpr pstr_field RA_LASTCALL_CITY{73, 25};
inline constexpr pstr_field QM_INBOUND_CALLER{20, 30};
inline constexpr pstr_field QM_INBOUND_LOCATION{51, 37};
inline constexpr pstr_field QM_LASTCALL_CALLER{0, 30};
inline constexpr pstr_field QM_LASTCALL_LOCATION{31, 37};

// One record of LASTCALL.BBS as stored.
struct ra_lastcall_rec {
  uint8_t bytes[RA_LASTCALL_SIZE];
};

// The fields of a LASTCALL.BBS record that the hand-over uses. Texts whose length byte
// exceeds their field are cut to the field's width.
struct ra_lastcall {
  uint8_t line;     // BBS line of the call
  std::string name; // at most 35 characters
  std::string city; // at most 25 characters
  uint16_t speed;   // connect speed, 0 at the local console
  uint32_t times;   // the BBS's count for the caller
  int16_t logon_hour, logon_minute, logoff_hour, logoff_minute;
};

// Decodes a record; the time parts are converted with byte 117 taken as 0.
ra_lastcall ra_lastcall_decode(const ra_lastcall_rec &rec);

// Why a record of LASTCALL.BBS cannot be a caller whom the BBS wrote: every byte zero (a
// file extended without being written), or fields that the BBS never writes (a text longer
// than its field, a time that is not five characters HH:MM), as the bytes of a record read at
// the wrong place give them. RA_CALLER when it can be one.
enum ra_record_flaw { RA_CALLER, RA_ALL_ZERO, RA_IMPOSSIBLE };
ra_record_flaw ra_lastcall_flaw(const ra_lastcall_rec &rec);

// A record of the inbound history, decoded.
struct qm_inbound {
  uint16_t year, month, day; // log-off date
  int16_t hour, minute;      // log-off time
  std::string caller;        // speed prefix and name, at most 30 characters
  std::string location;      // city, at most 37 characters
  uint8_t task;              // low eight bits of the task number
  uint16_t online_seconds;   // length of the call, whole minutes counted
};

// The mailer's last-call record, decoded.
struct qm_lastcall {
  std::string caller, location;
  uint32_t logoff_seconds; // seconds since 1970 on the local clock
};

// The caller field of the history and last-call records taken apart: the speed prefix that
// inbound_for writes ("( 2400) ", or "(Local) " for speed 0) and the name behind it. A field
// without such a prefix has no speed, and its whole text is the name.
struct qm_caller {
  bool has_speed;
  uint16_t speed;
  std::string name;
};
qm_caller qm_caller_split(const std::string &field);

void qm_inbound_encode(const qm_inbound &rec, uint8_t out[QM_INBOUND_SIZE]);
qm_inbound qm_inbound_decode(const uint8_t in[QM_INBOUND_SIZE]);
qm_lastcall qm_lastcall_decode(const uint8_t in[QM_LASTCALL_SIZE]);

// The history record for a caller handed over at the given local moment.
qm_inbound inbound_for(const ra_lastcall &caller, int16_t task, const dos_moment &now);
// The last-call record of a caller's history record: its texts, and its log-off moment.
void build_lastcall(const qm_inbound &in, uint8_t out[QM_LASTCALL_SIZE]);
// The text-file line with its line end; returns its length.
int build_text_line(const ra_lastcall &caller, char out[TEXT_LINE_SIZE]);
