# The packages a new user installs from, made by CPack (`cmake --build <build> --target package`):
#   quorvel_<version>_<arch>.deb               Debian package: /usr/bin/quorvel, the desktop entry,
#                                              the icons, the AppStream metadata; Depends computed
#                                              by dpkg-shlibdeps; no maintainer scripts (the icon
#                                              and desktop caches follow through dpkg triggers)
#   quorvel-<version>-linux-<arch>.tar.gz      per-user archive: the same files under bin/ and
#                                              share/, with install.sh and uninstall.sh
# The Debian package names the version as Debian orders it (a pre-release "-" becomes "~", so
# 1.0.0~rc.1 comes before 1.0.0) and the architecture as dpkg does (amd64); the archive keeps the
# version as it is and names the architecture as the update manifest does (x86_64).
# Included from the top-level CMakeLists.txt once the program's install rules are known.

string(TIMESTAMP quorvel_today "%Y-%m-%d" UTC)
set(QUORVEL_RELEASE_DATE "${quorvel_today}" CACHE STRING "Release date written into the AppStream metadata (YYYY-MM-DD)")
set(QUORVEL_PACKAGE_MAINTAINER "Quorvel developers <packages@quorvel.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

configure_file("${CMAKE_CURRENT_LIST_DIR}/app.quorvel.metainfo.xml.in"
  "${CMAKE_CURRENT_BINARY_DIR}/app.quorvel.metainfo.xml" @ONLY)

# The files both packages carry, under bin/ and share/ of the given component's tree.
function(quorvel_install_payload component)
  set(extra ${ARGN})
  install(TARGETS quorvel RUNTIME DESTINATION bin COMPONENT ${component} ${extra})
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/app.quorvel.desktop" DESTINATION share/applications
    COMPONENT ${component} ${extra})
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/app.quorvel.metainfo.xml" DESTINATION share/metainfo
    COMPONENT ${component} ${extra})
  foreach(size IN ITEMS 32x32 128x128 128x128@2 256x256)
    set(icon_file "${size}.png")
    if(size STREQUAL "128x128@2")
      set(icon_file "128x128@2x.png")
    endif()
    install(FILES "${PROJECT_SOURCE_DIR}/icons/${icon_file}" DESTINATION "share/icons/hicolor/${size}/apps"
      RENAME quorvel.png COMPONENT ${component} ${extra})
  endforeach()
  install(FILES "${PROJECT_SOURCE_DIR}/icons/quorvel.svg" DESTINATION share/icons/hicolor/scalable/apps
    RENAME quorvel.svg COMPONENT ${component} ${extra})
endfunction()

# `cmake --install` and the Debian package: component "program".
quorvel_install_payload(program)
# The per-user archive only: never part of `cmake --install`.
quorvel_install_payload(user_archive EXCLUDE_FROM_ALL)
install(PROGRAMS "${CMAKE_CURRENT_LIST_DIR}/install.sh" "${CMAKE_CURRENT_LIST_DIR}/uninstall.sh"
  DESTINATION . COMPONENT user_archive EXCLUDE_FROM_ALL)

# Names of version and architecture.
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" QUORVEL_DEBIAN_VERSION "${QUORVEL_VERSION}")
find_program(QUORVEL_DPKG dpkg)
if(QUORVEL_DPKG)
  execute_process(COMMAND "${QUORVEL_DPKG}" --print-architecture OUTPUT_VARIABLE QUORVEL_DEBIAN_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(QUORVEL_DEBIAN_ARCH amd64)
endif()
set(QUORVEL_ARCHIVE_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
set(QUORVEL_DEBIAN_FILE "quorvel_${QUORVEL_DEBIAN_VERSION}_${QUORVEL_DEBIAN_ARCH}.deb")
set(QUORVEL_ARCHIVE_NAME "quorvel-${QUORVEL_VERSION}-linux-${QUORVEL_ARCHIVE_ARCH}")

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION "${QUORVEL_VERSION}")
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline workspace for criminal-law matters")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
# Which component each generator packs, its prefix and its file name.
configure_file("${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake")

set(CPACK_DEBIAN_PACKAGE_NAME quorvel)
set(CPACK_DEBIAN_FILE_NAME "${QUORVEL_DEBIAN_FILE}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${QUORVEL_DEBIAN_VERSION}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QUORVEL_DEBIAN_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION office)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary first; this is the long description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvel is a desktop workspace for criminal-law matters that works without a
network connection: a main window with a status bar and a menu, an Updates
window and an About window.
.
This package is updated through the system's package manager; the program
reports a newer release but does not replace itself.")

include(CPack)
