# Fails when a backend makes a host call other than through its helpers (host_posix.h, or
# the "host calls" section of dos_win32.cpp), where the fault hook of test builds sits.
# Run as cmake -DSRC=<src dir> -P.
set(posix_calls
  open openat close read write pread pwrite lseek fstat stat lstat fcntl flock ftruncate
  opendir fdopendir readdir closedir getdents64 ioctl mkdir rmdir unlink rename getxattr
  fgetxattr setxattr futimens utimensat getcwd nanosleep usleep clock_gettime getuid geteuid
  realpath access statfs fstatfs chmod poll mkdtemp mkostemp mkstemp dup dup2 isatty kill raise
  getpid)
set(win32_calls
  CreateFileA CreateFileW ReadFile WriteFile SetFilePointerEx SetEndOfFile CloseHandle
  FindFirstFileA FindNextFileA FindClose GetFileInformationByHandle GetFileType GetFileTime
  SetFileTime LockFileEx UnlockFileEx GetFullPathNameA Sleep GetFileAttributesA
  GetVolumeInformationA GetDriveTypeA
  GetStdHandle GetLocalTime GetSystemTimeAsFileTime TerminateProcess DeleteFileA MoveFileExA CreateDirectoryA)

# Adds to bad each line of file, outside the section from the line matching skip_begin to
# the one matching skip_end, that calls one of names directly.
function(check file names skip_begin skip_end)
  file(STRINGS "${file}" lines)
  string(JOIN "|" alternatives ${names})
  set(inside OFF)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(skip_begin AND line MATCHES "${skip_begin}")
      set(inside ON)
    elseif(skip_end AND line MATCHES "${skip_end}")
      set(inside OFF)
    endif()
    if(inside OR line MATCHES "^ *//")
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
file(GLOB posix_sources "${SRC}/dos/*.cpp")
list(FILTER posix_sources EXCLUDE REGEX "(_test|_win32)\\.cpp$")
foreach(file ${posix_sources})
  check("${file}" "${posix_calls}" "" "")
endforeach()
check("${SRC}/dos/dos_win32.cpp" "${win32_calls}" "^// ---- host calls" "^// ---- errors")
if(bad)
  message(FATAL_ERROR "host calls that bypass the backend's helpers:${bad}")
endif()
