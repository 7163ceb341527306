// The host calls of the Windows backend. Every system call of the backend goes through one of
// these helpers, so that a test build can make any of them fail on purpose with a Windows
// error code, or end the process there (dos_faults.h).
#pragma once

#include "dos/dos_faults.h"

#include <cstddef>
#include <cstdint>
#include <windows.h>

namespace win32_host {

// True when the fault plan of a test build fails this call, with the host's error set. For
// a write, n is its length, which a planned short write halves (disk_full when none is left).
inline bool faulted(host_call kind, size_t *n = nullptr, int disk_full = 0) {
  int e = dos_fault_check(kind, n, disk_full);
  if (e == DOS_FAULT_KILL) TerminateProcess(GetCurrentProcess(), 128 + 9);
  if (e) SetLastError(DWORD(e));
  return e != 0;
}

inline HANDLE sys_create_file(const char *path, DWORD access, DWORD share, DWORD disposition,
                              DWORD attributes) {
  if (faulted(HOST_OPEN)) return INVALID_HANDLE_VALUE;
  // Not inherited by child processes, like an open with bit 0x80.
  return CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr);
}

inline BOOL sys_read(HANDLE h, void *buf, DWORD n, DWORD *got) {
  if (faulted(HOST_READ)) return FALSE;
  return ReadFile(h, buf, n, got, nullptr);
}

inline BOOL sys_write(HANDLE h, const void *buf, DWORD n, DWORD *put) {
  size_t want = n;
  if (faulted(HOST_WRITE, &want, ERROR_DISK_FULL)) return FALSE;
  return WriteFile(h, buf, DWORD(want), put, nullptr);
}

inline BOOL sys_seek(HANDLE h, LONGLONG off, DWORD method, LONGLONG *pos) {
  if (faulted(HOST_SEEK)) return FALSE;
  LARGE_INTEGER d, np;
  d.QuadPart = off;
  BOOL ok = SetFilePointerEx(h, d, &np, method);
  if (ok && pos) *pos = np.QuadPart;
  return ok;
}

inline BOOL sys_truncate(HANDLE h) {
  if (faulted(HOST_TRUNCATE)) return FALSE;
  return SetEndOfFile(h);
}

// Forces the file's bytes and metadata onto the disk.
inline BOOL sys_flush(HANDLE h) {
  if (dos_unforced()) return TRUE;
  if (faulted(HOST_SYNC)) return FALSE;
  return FlushFileBuffers(h);
}

inline BOOL sys_close(HANDLE h) {
  if (faulted(HOST_CLOSE)) {
    DWORD err = GetLastError();
    CloseHandle(h); // the handle goes all the same, as after a real failure
    SetLastError(err);
    return FALSE;
  }
  return CloseHandle(h);
}

inline HANDLE sys_find_first(const char *pattern, WIN32_FIND_DATAA *fd) {
  if (faulted(HOST_DIR)) return INVALID_HANDLE_VALUE;
  return FindFirstFileA(pattern, fd);
}

inline BOOL sys_find_next(HANDLE h, WIN32_FIND_DATAA *fd) {
  if (faulted(HOST_DIR)) return FALSE;
  return FindNextFileA(h, fd);
}

inline void sys_find_close(HANDLE h) {
  FindClose(h);
}

inline BOOL sys_file_info(HANDLE h, BY_HANDLE_FILE_INFORMATION *info) {
  if (faulted(HOST_STAT)) return FALSE;
  return GetFileInformationByHandle(h, info);
}

inline DWORD sys_file_type(HANDLE h) {
  if (faulted(HOST_STAT)) return FILE_TYPE_UNKNOWN;
  return GetFileType(h);
}

inline BOOL sys_get_file_time(HANDLE h, FILETIME *write) {
  if (faulted(HOST_STAT)) return FALSE;
  return GetFileTime(h, nullptr, nullptr, write);
}

inline BOOL sys_set_file_time(HANDLE h, const FILETIME *write) {
  if (faulted(HOST_TIME)) return FALSE;
  return SetFileTime(h, nullptr, nullptr, write);
}

inline BOOL sys_lock(HANDLE h, uint32_t offset, uint32_t length) {
  if (faulted(HOST_LOCK)) return FALSE;
  OVERLAPPED at = {};
  at.Offset = offset;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &at);
}

inline BOOL sys_unlock(HANDLE h, uint32_t offset, uint32_t length) {
  if (faulted(HOST_LOCK)) return FALSE;
  OVERLAPPED at = {};
  at.Offset = offset;
  return UnlockFileEx(h, 0, length, 0, &at);
}

inline DWORD sys_full_path(const char *path, char *out, DWORD n) {
  if (faulted(HOST_STAT)) return 0;
  return GetFullPathNameA(path, n, out, nullptr);
}

// Marks the file of a handle opened with DELETE access for removal at its last close.
inline BOOL sys_delete_handle(HANDLE h) {
  if (faulted(HOST_REMOVE)) return FALSE;
  FILE_DISPOSITION_INFO info = {TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
}

inline BOOL sys_delete(const char *path) {
  if (faulted(HOST_REMOVE)) return FALSE;
  return DeleteFileA(path);
}

inline void sys_clock(FILETIME *now) {
  if (faulted(HOST_CLOCK)) {
    *now = {};
    return;
  }
  GetSystemTimeAsFileTime(now);
}

inline void sys_sleep(uint32_t microseconds) {
  if (faulted(HOST_CLOCK)) return;
  Sleep(DWORD((microseconds + 999) / 1000));
}

inline DWORD sys_attributes(const char *path) {
  if (faulted(HOST_STAT)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesA(path);
}

// The file system's name of a root ("C:\", "\\server\share\").
inline BOOL sys_volume(const char *root, char *fs_name, DWORD n) {
  if (faulted(HOST_STAT)) return FALSE;
  return GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, fs_name, n);
}

// The kind of drive of a root: DRIVE_REMOTE for a network drive.
inline UINT sys_drive_type(const char *root) {
  if (faulted(HOST_STAT)) return DRIVE_UNKNOWN;
  return GetDriveTypeA(root);
}

// Standard output; false when it cannot take the bytes.
inline BOOL sys_write_stdout(const char *bytes, DWORD n, DWORD *put) {
  if (faulted(HOST_CONSOLE)) return FALSE;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, n, put, nullptr);
}

// The earliest moment DOS knows: 1980-01-01 (a Tuesday) 00:00:00.
inline constexpr SYSTEMTIME dos_epoch = {1980, 1, 2, 1, 0, 0, 0, 0};

inline void sys_local_time(SYSTEMTIME *t) {
  if (faulted(HOST_CLOCK)) {
    *t = dos_epoch;
    return;
  }
  GetLocalTime(t);
}

} // namespace win32_host
