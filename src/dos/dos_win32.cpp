// The DOS services on Windows: CreateFile sharing modes, searches, console and clock.
#include "base/ascii.h"
#include "base/bytes.h"
#include "dos/dos.h"
#include "dos/dos_error.h"
#include "dos/dos_faults.h"
#include "dos/dos_rules.h"
#include "dos/dos_search.h"
#include "dos/host_win32.h"

#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

// Every system call goes through the helpers of host_win32.h.
using namespace win32_host;

// ---- errors -------------------------------------------------------------------------------

// Windows error codes below 89 are the DOS error codes; a few larger ones have DOS kin.
static dos_error error_of(DWORD err) {
  if (err < 89) return dos_error(err);
  switch (err) {
  case ERROR_ALREADY_EXISTS:
    return dos_error::file_exists;
  case ERROR_DIRECTORY:
  case ERROR_INVALID_NAME:
  case ERROR_BAD_PATHNAME:
  case ERROR_FILENAME_EXCED_RANGE:
    return dos_error::path_not_found;
  case ERROR_DISK_FULL:
    return dos_error::disk_full;
  case ERROR_NEGATIVE_SEEK:
    return dos_error(25); // seek error
  case ERROR_NOT_ENOUGH_QUOTA:
    return dos_error::not_enough_memory;
  default:
    return dos_error::general_failure;
  }
}

// A failed call's result, from the host's last error.
static int32_t fail() {
  return dos_fail(error_of(GetLastError()));
}

// ---- times --------------------------------------------------------------------------------

// The packed local date and time of a file time, clamped to what DOS can date.
static void pack_file_time(const FILETIME &utc, uint16_t *date, uint16_t *time) {
  FILETIME local;
  SYSTEMTIME t = dos_epoch;
  if (FileTimeToLocalFileTime(&utc, &local)) FileTimeToSystemTime(&local, &t);
  dos_pack({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}, date, time);
}

// ---- handles ------------------------------------------------------------------------------
// DOS handles are small numbers; 0 to 4 stand for the standard devices and are never given.
// Each keeps the name that it was opened by.

static HANDLE handles[256];
static std::string handle_paths[256];

static int32_t handle_of(HANDLE h, const char *path) {
  for (int i = 5; i < 256; i++) {
    if (!handles[i]) {
      handles[i] = h;
      handle_paths[i] = path;
      return i;
    }
  }
  sys_close(h);
  return dos_fail(dos_error::too_many_open_files);
}

static HANDLE host_handle(int16_t handle) {
  return (handle >= 5 && handle < 256) ? handles[handle] : nullptr;
}

// ---- names --------------------------------------------------------------------------------

int32_t dos_host_path(const char *path, std::string *host) {
  if (!*path) return dos_fail(dos_error::path_not_found);
  *host = path; // drives, separators and letter case are the host's own
  return 0;
}

// ---- held directories ---------------------------------------------------------------------
// Each directory that the run opens, makes or removes a file in is held open for the rest of
// the run, sharing reading and writing but not deletion: while it is held nobody can rename it
// or remove it, so that it cannot be swapped for a junction or another directory between two
// steps, and its name keeps giving the directory that the run found. A directory that cannot
// be held (missing, not to be listed) is used as it is.

static std::vector<std::string> held_names;
static std::vector<HANDLE> held_handles;

static void hold_directory_of(const char *path) {
  char full[MAX_PATH * 4];
  DWORD n = sys_full_path(path, full, sizeof full);
  if (n == 0 || n >= sizeof full) return;
  std::string dir(full, n);
  size_t cut = dir.find_last_of("\\/");
  if (cut == std::string::npos) return;
  dir.resize(cut == 2 && dir[1] == ':' ? cut + 1 : cut); // a drive's root keeps its separator
  for (const std::string &d : held_names)
    if (ascii_iequal(d.c_str(), dir.c_str())) return;
  HANDLE h = sys_create_file(dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return;
  held_names.push_back(dir);
  held_handles.push_back(h);
}

// ---- files --------------------------------------------------------------------------------

// The CreateFile sharing of a DOS sharing mode: what the others may still do.
static DWORD share_of(uint8_t sharing) {
  switch (sharing) {
  case DOS_DENY_ALL:
    return 0;
  case DOS_DENY_WRITE:
    return FILE_SHARE_READ;
  case DOS_DENY_READ:
    return FILE_SHARE_WRITE;
  default:
    return FILE_SHARE_READ | FILE_SHARE_WRITE; // deny none, compatibility
  }
}

// A directory cannot be opened as a file: CreateFile refuses it with access denied.
static int32_t opened(HANDLE h, const char *path) {
  return h == INVALID_HANDLE_VALUE ? fail() : handle_of(h, path);
}

// Windows refuses to write a read-only file itself; asking first keeps that true where the
// host cannot enforce it (Wine run by root).
static bool readonly_file(const char *path) {
  DWORD a = sys_attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) &&
         !(a & FILE_ATTRIBUTE_DIRECTORY);
}

static int32_t open_file(const char *path, uint8_t mode, bool regular_only) {
  uint8_t access = mode & 0x03, sharing = mode & 0x70;
  if (access == 3 || sharing > DOS_DENY_NONE) return dos_fail(dos_error::invalid_access);
  if (access != DOS_READ) hold_directory_of(path);
  DWORD want = access == DOS_READ    ? GENERIC_READ
               : access == DOS_WRITE ? GENERIC_WRITE
                                     : GENERIC_READ | GENERIC_WRITE;
  if (access != DOS_READ && readonly_file(path)) return dos_fail(dos_error::access_denied);
  // A link is opened as itself, so that it can be told from the file it points to.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (regular_only ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = sys_create_file(path, want, share_of(sharing), OPEN_EXISTING, flags);
  if (h == INVALID_HANDLE_VALUE) return fail();
  if (regular_only) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!sys_file_info(h, &info) || sys_file_type(h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
      sys_close(h);
      return dos_fail(dos_error::access_denied);
    }
  }
  return handle_of(h, path);
}

int32_t dos_open(const char *path, uint8_t mode) {
  return open_file(path, mode, false);
}

// Outputs: a disk file (a pipe, with fifo), never a device; a directory is never opened as a
// file. A symbolic link is followed as before: making one takes a privilege that users who
// share a directory lack by default on Windows.
int32_t dos_open_output(const char *path, uint8_t mode, bool fifo) {
  int32_t r = open_file(path, mode, false);
  if (r < 0) return r;
  DWORD type = sys_file_type(host_handle(int16_t(r)));
  if (type == FILE_TYPE_DISK || (fifo && type == FILE_TYPE_PIPE)) return r;
  dos_close(int16_t(r));
  return dos_fail(dos_error::not_regular);
}
int32_t dos_open_regular(const char *path, uint8_t mode) {
  return open_file(path, mode, true);
}

static int32_t create(const char *path, uint8_t attr, DWORD disposition) {
  hold_directory_of(path);
  if (disposition == CREATE_ALWAYS && readonly_file(path))
    return dos_fail(dos_error::access_denied);
  DWORD attrs = (attr & DOS_ATTR_READONLY) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  // Held as read-write denying others write access, as on every host: while the hand-over
  // writes a file it made, nobody else does.
  return opened(sys_create_file(path, GENERIC_READ | GENERIC_WRITE, share_of(DOS_DENY_WRITE),
                                disposition, attrs),
                path);
}

int32_t dos_create(const char *path, uint8_t attr) {
  return create(path, attr, CREATE_ALWAYS);
}
int32_t dos_create_new(const char *path, uint8_t attr) {
  return create(path, attr, CREATE_NEW);
}

int32_t dos_close(int16_t handle) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  handles[handle] = nullptr;
  handle_paths[handle].clear();
  return sys_close(h) ? 0 : fail();
}

int32_t dos_read(int16_t handle, void *buf, uint16_t n) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  DWORD got = 0, total = 0;
  while (total < n) {
    if (!sys_read(h, static_cast<char *>(buf) + total, n - total, &got))
      return total ? int32_t(total) : fail();
    if (got == 0) break;
    total += got;
  }
  return int32_t(total);
}

int32_t dos_write(int16_t handle, const void *buf, uint16_t n) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  if (n == 0) return sys_truncate(h) ? 0 : fail();
  DWORD put = 0, total = 0;
  while (total < n) {
    if (!sys_write(h, static_cast<const char *>(buf) + total, n - total, &put)) {
      DWORD err = GetLastError();
      // A disk that cannot take the whole write gives the count written, as DOS does.
      if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || total > 0) break;
      return fail();
    }
    if (put == 0) break;
    total += put;
  }
  return int32_t(total);
}

int64_t dos_seek(int16_t handle, int64_t offset, uint8_t origin) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  if (origin > 2) return dos_fail(dos_error::invalid_function);
  static const DWORD method[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  LONGLONG pos = 0;
  return sys_seek(h, offset, method[origin], &pos) ? int64_t(pos) : fail();
}

// ---- file times, region locks, devices, full names ----------------------------------------

int32_t dos_get_file_time(int16_t handle, uint16_t *date, uint16_t *time) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  FILETIME write;
  if (!sys_get_file_time(h, &write)) return fail();
  pack_file_time(write, date, time);
  return 0;
}

int32_t dos_set_file_time(int16_t handle, uint16_t date, uint16_t time) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  dos_moment m = dos_unpack(date, time);
  SYSTEMTIME st = {WORD(m.year),   WORD(m.month),  0, WORD(m.day), WORD(m.hour),
                   WORD(m.minute), WORD(m.second), 0};
  FILETIME local, utc;
  if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc))
    return dos_fail(dos_error::invalid_data);
  return sys_set_file_time(h, &utc) ? 0 : fail();
}

int32_t dos_sync(int16_t handle, bool) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  return sys_flush(h) ? 0 : fail(); // the times with the rest
}

// Nothing to force: NTFS logs a new file's name in its metadata journal, and FlushFileBuffers
// of the file commits that journal along with the file.
int32_t dos_sync_dir(int16_t handle) {
  return host_handle(handle) ? 0 : dos_fail(dos_error::invalid_handle);
}

static int32_t lock_region(int16_t handle, uint32_t offset, uint32_t length, bool lock) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  if (length == 0) return dos_fail(dos_error::invalid_function);
  BOOL ok = lock ? sys_lock(h, offset, length) : sys_unlock(h, offset, length);
  return ok ? 0 : fail();
}

int32_t dos_lock(int16_t handle, uint32_t offset, uint32_t length) {
  return lock_region(handle, offset, length, true);
}

int32_t dos_unlock(int16_t handle, uint32_t offset, uint32_t length) {
  return lock_region(handle, offset, length, false);
}

int32_t dos_device_info(int16_t handle) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  DWORD type = sys_file_type(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return fail();
  return type == FILE_TYPE_DISK ? 0 : DOS_DEVICE;
}

int32_t dos_true_name(const char *path, std::string *full) {
  char out[MAX_PATH * 4];
  DWORD n = sys_full_path(path, out, sizeof out);
  if (n == 0) return fail();
  if (n >= sizeof out) return dos_fail(dos_error::path_not_found);
  full->assign(out, n);
  return 0;
}

int32_t dos_handle_true_name(int16_t handle, std::string *full) {
  if (!host_handle(handle)) return dos_fail(dos_error::invalid_handle);
  return dos_true_name(handle_paths[handle].c_str(), full);
}

void dos_wait(uint32_t microseconds) {
  sys_sleep(microseconds);
}

// A file time counts 100 ns from 1601; 1970 is this many of them later.
constexpr int64_t unix_epoch_ticks = 116444736000000000LL;

static int64_t ns_of(const FILETIME &t) {
  int64_t ticks = int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - unix_epoch_ticks) * 100;
}

static int32_t facts_of(HANDLE h, dos_facts *f) {
  DWORD type = sys_file_type(h);
  if (type != FILE_TYPE_DISK) {
    *f = {};
    return type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR ? fail() : 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!sys_file_info(h, &info)) return fail();
  f->size = int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  f->write_ns = ns_of(info.ftLastWriteTime);
  f->volume = info.dwVolumeSerialNumber;
  f->id = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  f->links = info.nNumberOfLinks;
  f->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  f->regular = !f->directory;
  f->mode = 0; // access is the ACL's, which no permission bits tell
  return 0;
}

int32_t dos_handle_facts(int16_t handle, dos_facts *f) {
  HANDLE h = host_handle(handle);
  return h ? facts_of(h, f) : dos_fail(dos_error::invalid_handle);
}

int32_t dos_path_facts(const char *path, dos_facts *f) {
  // Opened for no access at all, it shares everything and is found whatever holds it.
  HANDLE h = sys_create_file(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return fail();
  int32_t r = facts_of(h, f);
  sys_close(h);
  return r;
}

int32_t dos_delete(const char *path) {
  return sys_delete(path) ? 0 : fail();
}

void dos_follow_links_of_others() {} // links are followed as the system follows them

int64_t dos_run_user() {
  return -1; // who may write a file is its ACL's to say
}

// The file is opened again by its name for removal (the handle that made it shares no
// deletion), compared with the one made by volume and file index, and removed through that
// second handle: whatever the name gives by then, only the very file made goes.
int32_t dos_remove_made(int16_t handle) {
  HANDLE h = host_handle(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  BY_HANDLE_FILE_INFORMATION mine, named;
  bool known = sys_file_info(h, &mine);
  std::string path = handle_paths[handle];
  dos_close(handle);
  if (!known) return fail();
  HANDLE again = sys_create_file(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (again == INVALID_HANDLE_VALUE) return fail();
  bool same =
      sys_file_info(again, &named) && named.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
      named.nFileIndexHigh == mine.nFileIndexHigh && named.nFileIndexLow == mine.nFileIndexLow;
  int32_t r = !same ? dos_fail(dos_error::file_not_found) : sys_delete_handle(again) ? 0 : fail();
  sys_close(again);
  return r;
}

int64_t dos_clock_ns() {
  FILETIME now;
  sys_clock(&now);
  return now.dwLowDateTime || now.dwHighDateTime ? ns_of(now) : 0;
}

// ---- a sysop's check of a setup -----------------------------------------------------------

// The root of a full name: "C:\", or "\\server\share\".
static std::string root_of(const std::string &full) {
  if (full.size() >= 2 && full[1] == ':') return full.substr(0, 2) + "\\";
  size_t at = full.compare(0, 2, "\\\\") == 0 ? full.find('\\', 2) : std::string::npos;
  if (at != std::string::npos) at = full.find('\\', at + 1);
  return at == std::string::npos ? full + "\\" : full.substr(0, at + 1);
}

int32_t dos_file_system(const char *path, dos_fs_facts *f) {
  *f = dos_fs_facts{};
  std::string full;
  if (int32_t r = dos_true_name(path, &full); r < 0) return r;
  std::string root = root_of(full);
  char name[MAX_PATH + 1] = "";
  if (!sys_volume(root.c_str(), name, sizeof name)) return fail();
  f->kind = name;
  f->network = sys_drive_type(root.c_str()) == DRIVE_REMOTE;
  f->reach = f->network ? 1 : 0;
  f->note = f->network ? "kept by the server for all its clients"
                       : "kept by this system for its own programs";
  return 0;
}

int32_t dos_can_create(const char *path) {
  std::string full;
  if (int32_t r = dos_true_name(path, &full); r < 0) return r;
  size_t cut = full.find_last_of("\\/");
  DWORD a = sys_attributes(cut == std::string::npos ? "." : full.substr(0, cut + 1).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    int32_t r = fail();
    return dos_error_of(r) == dos_error::file_not_found ? dos_fail(dos_error::path_not_found) : r;
  }
  return a & FILE_ATTRIBUTE_DIRECTORY ? 0 : dos_fail(dos_error::path_not_found);
}

// Windows grants access by access control lists, which a line cannot tell.
std::string dos_access_note(const char *) {
  return "";
}

std::vector<dos_convention> dos_sharing_conventions() {
  return {{"Windows' sharing modes", "every program on this system", true,
           "kept by the system itself, and by the server for a network drive"}};
}

// ---- directory search ---------------------------------------------------------------------

static dos_found describe(const WIN32_FIND_DATAA &fd) {
  dos_found f;
  if (fd.cAlternateFileName[0])
    std::memcpy(f.name, fd.cAlternateFileName, 13);
  else
    dos_short_name(fd.cFileName, f.name);
  f.name[12] = '\0';
  f.attr = uint8_t(fd.dwFileAttributes & 0x37);
  pack_file_time(fd.ftLastWriteTime, &f.date, &f.time);
  f.size = fd.nFileSizeHigh ? 0xFFFFFFFFu : fd.nFileSizeLow;
  return f;
}

int32_t dos_find_first(const char *pattern, uint8_t attr_mask, uint8_t find[DOS_FIND_SIZE]) {
  const char *last = pattern + dos_last_part(pattern);
  std::string dir(pattern, size_t(last - pattern));
  if (!*last) return dos_fail(dos_error::no_more_files);
  std::vector<dos_found> list;
  WIN32_FIND_DATAA fd;
  bool wild = dos_has_wildcards(last);
  // Windows matches wildcards in its own way: every entry is read and DOS rules decide.
  HANDLE h = sys_find_first(wild ? (dir + "*").c_str() : pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    return dos_fail(err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES
                        ? dos_error::no_more_files
                        : dos_error::path_not_found);
  }
  char pat[11], form[11];
  dos_fcb_form(last, pat);
  do {
    dos_found f = describe(fd);
    dos_fcb_form(f.name, form);
    if ((!wild || dos_fcb_match(pat, form)) && dos_search_wanted(f, attr_mask)) list.push_back(f);
  } while (sys_find_next(h, &fd));
  sys_find_close(h);
  return dos_search_start(std::move(list), find);
}

int32_t dos_find_next(uint8_t find[DOS_FIND_SIZE]) {
  return dos_search_next(find);
}

// ---- console, clock, country --------------------------------------------------------------

void dos_write_stdout(const char *bytes, size_t n) {
  while (n > 0) {
    DWORD put = 0;
    if (!sys_write_stdout(bytes, DWORD(n), &put) || put == 0) return;
    bytes += put;
    n -= put;
  }
}

std::string dos_drive_variable(char) {
  return ""; // drive letters are the system's own
}

bool dos_stdout_for_reader() {
  return false;
}

// The clock as a local moment within what DOS can date (dos_clamp): a clock before 1980
// reads as 1980-01-01 00:00:00.00.
static void local_now(SYSTEMTIME *t) {
  sys_local_time(t);
  if (t->wYear >= 1980 && t->wYear <= 2107) return;
  dos_moment m = dos_clamp({t->wYear, t->wMonth, t->wDay, t->wHour, t->wMinute, t->wSecond});
  *t = SYSTEMTIME{WORD(m.year),   WORD(m.month),  0, WORD(m.day), WORD(m.hour),
                  WORD(m.minute), WORD(m.second), 0};
}

dos_moment dos_local_now(uint8_t *hundredths) {
  SYSTEMTIME t;
  local_now(&t);
  if (hundredths) *hundredths = uint8_t(t.wMilliseconds / 10);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// The upper-case forms of the OEM code page, through its Unicode letters.
static int host_country_upper(uint8_t table[128]) {
  for (int c = 0x80; c <= 0xFF; c++) {
    char in = char(c), out = char(c);
    wchar_t w;
    if (MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, &in, 1, &w, 1) == 1) {
      CharUpperBuffW(&w, 1);
      BOOL lossy = FALSE;
      char back;
      if (WideCharToMultiByte(CP_OEMCP, 0, &w, 1, &back, 1, nullptr, &lossy) == 1 && !lossy)
        out = back;
    }
    table[c - 0x80] = uint8_t(out);
  }
  return 128;
}

int (*dos_country_upper)(uint8_t table[128]) = host_country_upper;

void dos_init() {
  // Windows gives a process without standard handles none; its writes to them fail
  // harmlessly, and no file can take their place.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  dos_fault_from_env();
}
