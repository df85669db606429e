# What `cmake --install` puts where, and the Debian package that CPack makes of it.
include(GNUInstallDirs)

# Directories made by the install take these rights whatever the umask of the one installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS jobhook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES examples/jobs.yaml README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/jobhook.service.in ${CMAKE_CURRENT_BINARY_DIR}/jobhook.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/jobhook.service DESTINATION lib/systemd/system)

# The manual page goes in compressed, as Debian expects; -n keeps the archive free of time stamps.
set(JOBHOOK_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/jobhook.8.gz)
add_custom_command(OUTPUT ${JOBHOOK_MAN_PAGE}
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/jobhook.8 > ${JOBHOOK_MAN_PAGE}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/jobhook.8
  VERBATIM)
add_custom_target(man_page ALL DEPENDS ${JOBHOOK_MAN_PAGE})
install(FILES ${JOBHOOK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jobhook)
set(CPACK_PACKAGE_VENDOR "jobhook developers")
set(CPACK_PACKAGE_CONTACT "jobhook developers <dev@jobhook.local>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs configured jobs on HTTP GET requests, such as push hooks")
set(CPACK_PACKAGE_DESCRIPTION
  "jobhook is a small HTTP service that runs named jobs: a GET on /<job> runs the job's\n"
  "command lines from its YAML configuration one after another, without a shell, stops at\n"
  "the first that fails and answers with a plain-text report. It is meant to be called by\n"
  "the push hook of a git server, and can announce each run in a Telegram chat.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is worked out by dpkg-shlibdeps from the libraries the binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
