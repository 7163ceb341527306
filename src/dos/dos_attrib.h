// The DOS attributes that other programs keep in a file's user.DOSATTRIB extended attribute.
#pragma once

#include <cstddef>
#include <cstdint>

// The attribute bits of a user.DOSATTRIB value in any form its writers use, or -1 when the
// value is none of them:
// - text: "0x" and hexadecimal digits, with or without NUL bytes behind (DOS emulators,
//   Wine, Samba before 4.11);
// - Samba's binary form: a NUL-terminated text (mostly empty), the version (16-bit), the
//   union level (16-bit) and, for versions 1 to 5, the attributes (version 1), or a word of
//   flags followed by the attributes (versions 2 to 5), little-endian and aligned; the
//   attributes count whatever the flags say of them, as Samba reads them.
int dos_attrib_parse(const uint8_t *value, size_t n);

// The largest value worth reading: the longest binary form holds its attributes well within.
constexpr size_t DOS_ATTRIB_MAX = 256;
