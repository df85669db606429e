# What `cmake --install` puts where. The Debian package (debian/) is built from these rules.
include(GNUInstallDirs)

# Directories made by the install take these rights whatever the umask of the one installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Relative to the prefix, or absolute: Debian 12 keeps units in /lib/systemd/system.
set(JOBHOOK_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd units are installed")

install(TARGETS jobhook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES examples/jobs.yaml README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The configuration the service unit reads, safe as it is: loopback only, no jobs.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/jobhook.yaml DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/jobhook)

configure_file(${CMAKE_CURRENT_LIST_DIR}/jobhook.service.in ${CMAKE_CURRENT_BINARY_DIR}/jobhook.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/jobhook.service ${CMAKE_CURRENT_LIST_DIR}/jobhook.socket
  DESTINATION ${JOBHOOK_SYSTEMD_UNIT_DIR})

# The manual page goes in compressed, as Debian expects; -n keeps the archive free of time stamps.
set(JOBHOOK_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/jobhook.8.gz)
add_custom_command(OUTPUT ${JOBHOOK_MAN_PAGE}
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/jobhook.8 > ${JOBHOOK_MAN_PAGE}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/jobhook.8
  VERBATIM)
add_custom_target(man_page ALL DEPENDS ${JOBHOOK_MAN_PAGE})
install(FILES ${JOBHOOK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
