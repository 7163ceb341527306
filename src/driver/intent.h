// The journal's intent record: what a hand-over is about to write, so that the next run can
// finish it when this one is cut off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint8_t {
  INTENT_APPEND = 1, // the bytes go at the output's old end
  INTENT_HEAD = 2,   // the bytes replace the output's first bytes
};

// One output of a hand-over.
struct intent_output {
  uint8_t kind = INTENT_APPEND;
  std::string path;              // full host name, valid from any directory
  int64_t old_size = 0;          // length before the hand-over
  std::vector<uint8_t> data;     // what the hand-over writes
  std::vector<uint8_t> old_head; // INTENT_HEAD: the first bytes before
};

struct intent {
  uint16_t stamp_date = 0, stamp_time = 0; // LASTCALL.BBS as handed over, packed
  std::string report;                      // the console line of the hand-over
  std::vector<intent_output> outputs;
};

constexpr size_t INTENT_MAX_OUTPUTS = 3;
constexpr size_t INTENT_MAX_TEXT = 4096; // longest path, report or data kept
// The longest record: every text and output at its longest.
constexpr size_t INTENT_MAX_RECORD =
    10 + (2 + INTENT_MAX_TEXT) + INTENT_MAX_OUTPUTS * (1 + 3 * (2 + INTENT_MAX_TEXT) + 8) + 4;

// The record's bytes; empty when a text is longer than INTENT_MAX_TEXT.
std::vector<uint8_t> intent_encode(const intent &in);
// False when the bytes are no whole record of this layout (cut, damaged or foreign).
bool intent_decode(const uint8_t *bytes, size_t n, intent *out);
