# Fails when a backend makes a host call other than through its helpers (host_posix.h and
# host_win32.h), where the fault hook of test builds sits: every source file of src/dos but
# the tests is read, the Windows backend's (*_win32.cpp) for Windows calls, the others for
# POSIX calls. Run as cmake -DSRC=<src dir> -P.
set(posix_calls
  open openat close read write pread pwrite lseek fstat stat lstat fstatat fcntl flock ftruncate
  fsync fdatasync
  opendir fdopendir readdir closedir getdents64 ioctl mkdir rmdir unlink unlinkat readlink
  readlinkat rename getxattr
  fgetxattr setxattr futimens utimensat getcwd nanosleep usleep clock_gettime getuid geteuid
  realpath access statfs fstatfs chmod poll mkdtemp mkostemp mkstemp dup dup2 isatty kill raise
  getpid getitimer setitimer sigaction)
set(win32_calls
  CreateFileA CreateFileW ReadFile WriteFile SetFilePointerEx SetEndOfFile CloseHandle
  FindFirstFileA FindNextFileA FindClose GetFileInformationByHandle GetFileType GetFileTime
  SetFileTime LockFileEx UnlockFileEx GetFullPathNameA Sleep GetFileAttributesA
  GetVolumeInformationA GetDriveTypeA
  GetStdHandle GetLocalTime GetSystemTimeAsFileTime TerminateProcess DeleteFileA MoveFileExA CreateDirectoryA
  SetFileInformationByHandle FlushFileBuffers)

# Adds to bad each line of file, but for comments, that calls one of names directly.
function(check file names)
  file(STRINGS "${file}" lines)
  string(JOIN "|" alternatives ${names})
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^ *//")
      continue()
    endif()
    string(REPLACE "std::" "" code "${line}")
    if(code MATCHES "(^|[^A-Za-z0-9_.>:])(::)?(${alternatives}) *\\(")
      set(bad "${bad}\n  ${file}:${n}: ${line}")
      set(bad "${bad}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

set(bad "")
file(GLOB sources "${SRC}/dos/*.cpp")
list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
foreach(file ${sources})
  if(file MATCHES "_win32\\.cpp$")
    check("${file}" "${win32_calls}")
  else()
    check("${file}" "${posix_calls}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "host calls that bypass the backend's helpers:${bad}")
endif()
