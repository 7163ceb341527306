# Installation beyond the two programs (manual pages, documents, examples) and the Debian
# package that CPack builds from it: scripts/package, or cpack -G DEB in a release build.
if(WIN32)
  return()
endif()

set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorbine)
set(gz_dir ${CMAKE_BINARY_DIR}/gz)

# The changelog's first entry names the version and the date of this release; the manual
# pages take their date from it, and a version that the changelog does not name is an error.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_lines)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^quorbine \\(([^)]*)\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry for quorbine")
elseif(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog starts with version ${CMAKE_MATCH_1}; "
                      "the project is ${PROJECT_VERSION}: add an entry for it")
endif()
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    string(LENGTH "${CMAKE_MATCH_1}" day_digits)
    set(day ${CMAKE_MATCH_1})
    if(day_digits EQUAL 1)
      set(day 0${day})
    endif()
    if(month LESS 10)
      set(month 0${month})
    endif()
    set(QUORBINE_RELEASE_DATE ${CMAKE_MATCH_3}-${month}-${day})
    break()
  endif()
endforeach()
if(NOT QUORBINE_RELEASE_DATE)
  message(FATAL_ERROR "packaging/changelog: no trailer line with a date in its first entry")
endif()

# The units go where systemd looks for a system's units below the prefix: /usr/lib/systemd/system
# for the package, /usr/local/lib/systemd/system for a source install to /usr/local.
set(QUORBINE_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the systemd units are installed, relative to the prefix or absolute")

# Compressed as Debian's policy wants documents: gzip -9n, without name or time stamp in the
# header, so that the same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(gz_files)
function(quorbine_gzip source name)
  add_custom_command(OUTPUT ${gz_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gz_dir}
    COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${GZIP_PROGRAM} ${source} ${gz_dir}/${name}.gz
    DEPENDS ${source} VERBATIM)
  set(gz_files ${gz_files} ${gz_dir}/${name}.gz PARENT_SCOPE)
endfunction()
quorbine_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
quorbine_gzip(${PROJECT_SOURCE_DIR}/README.md README.md)
add_custom_target(compressed-docs ALL DEPENDS ${gz_files})
install(FILES ${gz_dir}/changelog.gz ${gz_dir}/README.md.gz packaging/copyright
        DESTINATION ${doc_dir})

# The pages, units, watcher and node file name installed places: each install fills them in
# for the prefix that it installs to. The build's own pages, in build/man/man1 (a tree that
# MANPATH can name), have the configured prefix.
set(quorbine_bindir ${CMAKE_INSTALL_BINDIR})
set(quorbine_docdir ${doc_dir})
set(quorbine_unitdir ${QUORBINE_SYSTEMD_UNIT_DIR})
set(quorbine_sysconfdir ${CMAKE_INSTALL_SYSCONFDIR})
include(cmake/fill_paths.cmake)
quorbine_dirs(${CMAKE_INSTALL_PREFIX})
foreach(page quorbine.1 quorbine-inspect.1 quorbine-watch.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${CMAKE_BINARY_DIR}/man/man1/${page} @ONLY)
endforeach()
configure_file(cmake/install_filled.cmake.in ${CMAKE_BINARY_DIR}/install_filled.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/install_filled.cmake)

# The pages, the units and the watcher, run by groff, systemd-analyze and inotifywait, and a
# source install to a scratch prefix.
if(QUORBINE_TESTS)
  add_executable(package_tests tests/package_test.cpp)
  target_link_libraries(package_tests PRIVATE fixtures GTest::gtest GTest::gtest_main)
  target_compile_definitions(package_tests PRIVATE CMAKE_PROGRAM="${CMAKE_COMMAND}")
  add_dependencies(package_tests quorbine quorbine-inspect quorbine-faults compressed-docs)
  gtest_discover_tests(package_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                       PROPERTIES ${TEST_PROPERTIES})
endif()

# Stripped as Debian's tools strip, when stripping is asked for (cmake --install --strip, and
# CPack): also without the compilers' .comment and .note sections.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program quorbine quorbine-inspect)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# The package: one binary package, version from the project, installed through DESTDIR at
# the configured prefix (/usr for scripts/package), so that the filled-in places and /etc
# are those of the installed system; Depends from the programs' shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_NAME quorbine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CONTACT "quorbine developer <dev@quorbine.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hands the callers of an RA BBS over to the QM mailer")
set(CPACK_PACKAGE_DESCRIPTION
  "After each call on an RA bulletin board, quorbine takes every caller that\n"
  "the BBS wrote into its LASTCALL.BBS since the last hand-over, each once,\n"
  "and appends a record for each to the QM mailer's inbound history,\n"
  "optionally also to the mailer's last-call record and to a text file.\n"
  "It reads the DOS programs' own files on the host, with DOS\n"
  "path names, letter case and sharing modes, so that it runs beside a BBS\n"
  "and a mailer in a DOS emulator, under Wine or on a Samba share.\n"
  "\n"
  "quorbine-inspect shows what the BBS's and the mailer's files hold. For a\n"
  "BBS that cannot start a host program itself, template systemd units\n"
  "(not enabled) and the shell watcher quorbine-watch run quorbine after\n"
  "each call. quorbine is free software under the MIT licence.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS inotify-tools)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
