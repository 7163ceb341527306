# Fails when a source file includes a header of a module above its own: every include
# points down the layers, or stays within the module. Run as cmake -DSRC=<src dir> -P.
set(layers
  base 0     # ASCII case, little-endian fields, length-prefixed texts: depends on nothing
  dos 1      # the DOS services on the host
  support 2  # console, error reports, the file access layer, environment, national case
  datetime 3 # the calendar
  getpar 4 sysfiles 4 records 4
  caller 5   # the run as the program and the check both take it: its setup, the new callers
  driver 6   # the run: its transaction, its roll-forward, its console
  inspect 7) # the viewer, and the check that runs the run on a dry run
list(LENGTH layers n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET layers ${i} name)
  list(GET layers ${j} rank)
  set(rank_${name} ${rank})
endforeach()

# A test sits beside its module but may use anything below the top to drive it.
file(GLOB_RECURSE sources "${SRC}/*.h" "${SRC}/*.cpp")
list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
set(bad "")
foreach(file ${sources})
  file(RELATIVE_PATH rel "${SRC}" "${file}")
  string(REGEX MATCH "^[^/]+" module "${rel}")
  if(NOT DEFINED rank_${module})
    string(APPEND bad "\n  ${rel}: module '${module}' has no layer")
    continue()
  endif()
  file(STRINGS "${file}" includes REGEX "^#include \"[a-z_]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
    if(target STREQUAL module)
      continue()
    endif()
    if(NOT DEFINED rank_${target} OR NOT rank_${target} LESS rank_${module})
      string(APPEND bad "\n  ${rel}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "includes that do not point down the layers:${bad}")
endif()
