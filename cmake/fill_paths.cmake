# The installed places that the units, the manual pages, the watcher and the node file name,
# filled in for a prefix: when configuring, for the build's own copies, and when installing,
# for the prefix installed to (cmake --install --prefix, DESTDIR and CPack included).
# Needs quorbine_bindir, quorbine_docdir, quorbine_unitdir and quorbine_sysconfdir, each
# relative to the prefix or absolute, as GNUInstallDirs gives them.

# @QUORBINE_BINDIR@, @QUORBINE_DOCDIR@, @QUORBINE_UNITDIR@, @QUORBINE_CONFDIR@ for a prefix.
macro(quorbine_dirs prefix)
  foreach(dir BINDIR DOCDIR UNITDIR)
    string(TOLOWER "quorbine_${dir}" rel)
    if(IS_ABSOLUTE "${${rel}}")
      set(QUORBINE_${dir} "${${rel}}")
    else()
      set(QUORBINE_${dir} "${prefix}/${${rel}}")
    endif()
  endforeach()
  # The system's configuration lives in /etc for the prefix /usr, in /etc/opt/NAME for
  # /opt/NAME, as GNUInstallDirs decides.
  if(IS_ABSOLUTE "${quorbine_sysconfdir}")
    set(QUORBINE_CONFDIR "${quorbine_sysconfdir}/quorbine")
  elseif("${prefix}" STREQUAL "/usr")
    set(QUORBINE_CONFDIR "/etc/quorbine")
  elseif("${prefix}" MATCHES "^/opt/")
    set(QUORBINE_CONFDIR "/etc${prefix}/quorbine")
  else()
    set(QUORBINE_CONFDIR "${prefix}/${quorbine_sysconfdir}/quorbine")
  endif()
endmacro()
