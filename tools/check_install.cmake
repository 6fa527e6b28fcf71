# Installs the build into a scratch prefix and checks that the program, its desktop entry, its
# AppStream metadata and its icons land where a Linux desktop looks for them.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch prefix> -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(expected
  bin/quorvel
  share/applications/app.quorvel.desktop
  share/metainfo/app.quorvel.metainfo.xml
  share/icons/hicolor/32x32/apps/quorvel.png
  share/icons/hicolor/128x128/apps/quorvel.png
  share/icons/hicolor/128x128@2/apps/quorvel.png
  share/icons/hicolor/256x256/apps/quorvel.png
  share/icons/hicolor/scalable/apps/quorvel.svg)
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(unwanted IN ITEMS bin/quorvel-page-server install.sh uninstall.sh)
  if(EXISTS "${PREFIX}/${unwanted}")
    message(FATAL_ERROR "installed but must not be: ${unwanted}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/app.quorvel.desktop" entry)
if(NOT entry MATCHES "\nExec=quorvel\n" OR NOT entry MATCHES "\nIcon=quorvel\n")
  message(FATAL_ERROR "desktop entry does not start quorvel with its icon:\n${entry}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
