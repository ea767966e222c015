# SPDX-License-Identifier: GPL-3.0-or-later
# Installing and packaging: the program, its manual page and its documents; nothing that only tests
# or measures it. `cmake --install build --prefix DIR`, or `cpack -G DEB` in the build folder.
include(GNUInstallDirs)

# Installing and packaging take the program as built, instead of first building every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The version has one home, the source the program reports it from.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/util/version.cpp version_line REGEX "Version = \"[^\"]+\"")
if(NOT version_line MATCHES "Version = \"([^\"]+)\"")
  message(FATAL_ERROR "no version found in src/util/version.cpp")
endif()
set(CORVANIS_VERSION ${CMAKE_MATCH_1})

install(TARGETS corvanis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/corvanis.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME corvanis)
set(CPACK_PACKAGE_VERSION ${CORVANIS_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvanis developers")
# Packagers put their own name here.
set(CORVANIS_MAINTAINER "Corvanis developers <corvanis@localhost>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${CORVANIS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal client for TeamTalk 5 servers")
set(CPACK_PACKAGE_DESCRIPTION "A terminal client for TeamTalk 5 conferencing servers. One operator at one
keyboard stays logged in to several servers at once; every change on every
server becomes a readable report above the prompt and in log files. Plain,
predictable text, made to work well with screen readers.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # corvanis_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANIS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the runtime packages of every library the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
