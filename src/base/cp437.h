// Code page 437, the DOS programs' character set: its glyphs as Unicode, and UTF-8 text.
#pragma once

#include <cstdint>
#include <string>

// The glyph that the PC shows for a byte: the letters, lines and symbols from 0x80 on, and
// the small pictures of the control bytes 0x01 to 0x1F and 0x7F (0x10 is U+25BA, a black
// right-pointing pointer). 0x00 gives U+0000.
uint16_t cp437_glyph(uint8_t byte);

// Appends a code point in UTF-8.
void utf8_append(std::string *out, uint32_t code_point);

// The length of the well-formed UTF-8 sequence of two to four bytes at s (no overlong form,
// no surrogate, nothing above U+10FFFF), or 0 when there is none.
size_t utf8_sequence(const char *s, size_t n);

// The one rule for a text that comes from a file, the environment, a journal or a
// configuration: a control is a byte below 0x20, 0x7F, or the two bytes C2 80 to C2 9F that
// spell a C1 control (U+0080 to U+009F, CSI among them) in UTF-8, as a terminal or the
// systemd journal reads them. The number of bytes of the control at s: 0 when none, 1 or 2.
size_t cp437_control_at(const char *s, size_t n);

// Such a text for a person to read: each byte of a control as \xNN, so that no escape
// sequence reaches a terminal, whichever form the console has; the rest as it is (escaped),
// or decoded from code page 437 to UTF-8 (shown).
std::string cp437_escaped(const std::string &s);
std::string cp437_shown(const std::string &s);
