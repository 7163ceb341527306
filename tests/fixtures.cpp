// Fixture builders for tests: scratch trees, the BBS's and the mailer's files, processes.
#include "fixtures.h"

#include "base/bytes.h"
#include "base/crc32.h"
#include "dos/dos.h"
#include "support/console.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {
// Each program of the build and its file, as CMake gives them ($<TARGET_FILE>).
struct built {
  const char *name, *file;
};
const built programs[] = {
#include "built_programs.inc"
};
} // namespace

std::string built_program(const std::string &name) {
  // The table holds each path as CMake spells it, so a match goes through host_file before a test
  // opens or starts the program.
  for (const built &p : programs)
    if (name == p.name) return host_file(p.file);
  return "";
}

std::string build_file(const std::string &name) {
  std::string dir = host_file(QUORBINE_BUILD_DIR);
  return name.empty() ? dir : dir + "/" + name;
}

// The generator is static, so all objects of one process draw from a single seeding. Shifting a
// 64-bit draw right by 16 leaves 48 bits, which fill the twelve hex digits of the name.
scratch_dir::scratch_dir() {
  static std::mt19937_64 rng(std::random_device{}());
  for (int tries = 0; tries < 100 && path_.empty(); tries++) {
    char name[32];
#ifdef QUORBINE_SUITE_TAG
    // The build's tag tells its scratch trees, and the lock names made of them, from those
    // of anybody else on the machine.
    std::snprintf(name, sizeof name, "quorbine-" QUORBINE_SUITE_TAG "-%012llx",
                  (unsigned long long)(rng() >> 16));
#else
    std::snprintf(name, sizeof name, "quorbine-%012llx", (unsigned long long)(rng() >> 16));
#endif
    fs::path p = fs::temp_directory_path() / name;
    std::error_code ec;
    // create_directory gives false for a directory that is already there, so a name in use leads
    // to another draw and no two objects share a tree. After 100 failures path_ stays empty.
    if (fs::create_directory(p, ec)) path_ = p.generic_string();
  }
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // An empty path_ means that the constructor made no directory, so there is nothing to remove.
  if (path_.empty()) return;
  // Read-only files and directories are made writable again so that they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const std::string &path, const bytes &content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
}

void write_text(const std::string &path, const std::string &content) {
  write_file(path, bytes(content.begin(), content.end()));
}

bytes read_file(const std::string &path) {
  // A stream that could not be opened is at its end at once, so a missing file and an empty one
  // give the same result.
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void make_dirs(const std::string &path) {
  // This overload throws when it fails, while file_exists turns an error into false. Directories
  // that exist already are no failure.
  fs::create_directories(path);
}

std::string to_string(const bytes &b) {
  return std::string(b.begin(), b.end());
}

// All zeros but for the little-endian revision at 0 and the directory at 1056, stored as a length
// byte and then the text without a terminator. "C:/RA" puts 5 at 1056 and its letters at 1057 to
// 1061. One length byte means at most 255 characters.
bytes make_ra_config(uint16_t revision, const std::string &sys_path) {
  bytes b(6351, 0);
  put_u16le(b.data(), revision);
  b[1056] = uint8_t(sys_path.size());
  std::memcpy(b.data() + 1057, sys_path.data(), sys_path.size());
  return b;
}

// The order matters: the second checksum covers bytes 0 to 14694, and so the first one's field at
// 7 to 10. The first covers bytes 11 to 14694. Call this after any change to the image, or the
// stored values no longer match it.
void qm_fix_crcs(bytes &b) {
  put_u32le(b.data() + 7, crc32_block(0xFFFFFFFF, 14684, b.data() + 11));
  put_u32le(b.data() + 14695, crc32_block(0xFFFFFFFF, 14695, b.data()));
}

bytes make_qm_ctl(const std::string &sys_path) {
  bytes b(14699, 0);
  // Five bytes are the four letters and their terminating zero, so the revision follows at 5.
  std::memcpy(b.data(), "ZuVe", 5);
  put_u16le(b.data() + 5, 0x0100);
  // The directory is zero-terminated here, with no length byte as in make_ra_config. It has to be
  // in place before the checksums are computed.
  std::memcpy(b.data() + 9406, sys_path.c_str(), sys_path.size() + 1);
  qm_fix_crcs(b);
  return b;
}

// Writes a length byte and then the text, so the field needs one byte more than the longest text.
// Callers cut the text first.
static void put_text(uint8_t *field, const std::string &s) {
  field[0] = uint8_t(s.size());
  std::memcpy(field + 1, s.data(), s.size());
}

// Each text is cut to its field: the name takes 1 to 36 with its length byte, the city 73 to 98,
// the two times 105 to 110 and 111 to 116. Bytes in between that nothing sets, such as 37 to 72,
// stay zero.
bytes lastcall_record(const caller_spec &c) {
  bytes b(118, 0);
  b[0] = c.line;
  put_text(&b[1], c.name.substr(0, 35));
  put_text(&b[73], c.city.substr(0, 25));
  put_u16le(&b[99], c.speed);
  put_u32le(&b[101], c.times);
  put_text(&b[105], c.logon.substr(0, 5));
  put_text(&b[111], c.logoff.substr(0, 5));
  return b;
}

bytes lastcall_file(const std::vector<caller_spec> &callers) {
  bytes all;
  for (const auto &c : callers) {
    bytes r = lastcall_record(c);
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

// The directories come first because write_file does not create them. The mailer's directory is
// stored with a trailing slash, the BBS's without one.
sample_tree make_tree(const std::string &root, const std::vector<caller_spec> &callers) {
  sample_tree t{root, root + "/RA", root + "/QM"};
  make_dirs(t.ra_dir);
  make_dirs(t.qm_dir);
  write_file(t.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, t.ra_dir));
  write_file(t.qm_dir + "/SETUP.QM", make_qm_ctl(t.qm_dir + "/"));
  write_file(t.ra_dir + "/LASTCALL.BBS", lastcall_file(callers));
  return t;
}

// The mode is passed in decimal, so 0x42 becomes "66". Empty conventions add no argument at all,
// rather than an empty one.
static std::vector<std::string> hold_args(const std::string &path, uint8_t mode,
                                          const std::string &conventions) {
  std::vector<std::string> args = {path, std::to_string(mode)};
  if (!conventions.empty()) args.push_back(conventions);
  return args;
}

// Without a time limit: it holds until its input ends, when the object goes.
file_holder::file_holder(const std::string &exe, const std::vector<std::string> &args)
    : c_(exe, args, "", {}, 0, 0) {
  // Blocks until the program has written something, so its attempt to open the file is already
  // decided when the constructor returns.
  answer_ = c_.read_some();
}

dos_holder::dos_holder(const std::string &path, uint8_t mode, const std::string &conventions)
    : file_holder(built_program("dos-hold"), hold_args(path, mode, conventions)) {}

region_holder::region_holder(const std::string &path) {
  if (!file_exists(path)) write_file(path, {});
  // The open itself denies nothing to others; what holds the file is the lock on byte 0, taken
  // next.
  handle_ = dos_open(path.c_str(), DOS_READ_WRITE | DOS_DENY_NONE);
  held_ = handle_ >= 0 && dos_lock(int16_t(handle_), 0, 1) == 0;
}

// Resetting the handle makes a second call harmless, which the destructor relies on after an
// explicit release.
void region_holder::release() {
  if (handle_ >= 0) dos_close(int16_t(handle_));
  handle_ = -1;
  held_ = false;
}

// The writer gets only the text and no object, so what it collects is kept here, shared by all
// console_capture objects. Let only one live at a time: constructing another clears the text and
// replaces the saved writer.
static std::string captured;
static con_writer previous_writer;

static int16_t capture_writer(const char *text) {
  captured += text;
  return 0;
}

console_capture::console_capture() {
  captured.clear();
  previous_writer = con_out;
  con_out = capture_writer;
}
console_capture::~console_capture() {
  con_out = previous_writer;
}
std::string console_capture::text() const {
  return captured;
}
void console_capture::clear() {
  captured.clear();
}

std::string manual_page_text(const std::string &page) {
  bytes b = read_file(build_file("man/man1/" + page));
  std::string s(b.begin(), b.end()), out;
  // One pass from left to right, so a character that an escape yields is not read again: "\e-"
  // gives "\-", not "-". Each branch skips one less than its escape's length, as the loop adds the
  // last step. Near the end compare sees a shorter piece, which simply does not match.
  for (size_t i = 0; i < s.size(); i++) {
    if (s.compare(i, 2, "\\-") == 0) {
      out += '-', i += 1;
    } else if (s.compare(i, 4, "\\(aq") == 0) {
      out += '\'', i += 3;
    } else if (s.compare(i, 2, "\\e") == 0) {
      out += '\\', i += 1;
    } else {
      out += s[i];
    }
  }
  return out;
}
