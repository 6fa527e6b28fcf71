# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake, see scripts/build-windows.sh):
# the portable modules without the page assets and the window shell, the win32 backend of files,
# processes, paths and HTTP, the update tool, the release tool, and every native unit test that
# needs neither a display nor the Linux test peers (servers, minisign, zip), plus the Windows
# backend's own tests in tests/wine/, and the program itself (quorvel.exe, the Win32 shell with
# WebView2) when the page assets are given: QUORVEL_PAGE_ASSETS names the asset table the Linux
# build generates (its quorvel_assets target), which scripts/build-windows.sh passes on.
#
# Included from the top-level CMakeLists.txt, which stops after it.

if(NOT QUORVEL_WINDOWS_DEPS)
  message(FATAL_ERROR "QUORVEL_WINDOWS_DEPS must name the prefix of the cross-built libraries "
                      "(scripts/build-windows-deps.sh prints it)")
endif()

find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# Static libraries of the prefix, each an imported target.
function(quorvel_windows_library target header)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "NAMES;DEFINES;LINK")
  find_path(${target}_INCLUDE ${header} REQUIRED)
  set(files "")
  foreach(name IN LISTS arg_NAMES)
    find_library(${target}_${name}_LIBRARY NAMES ${name} REQUIRED NO_CACHE)
    list(APPEND files "${${target}_${name}_LIBRARY}")
  endforeach()
  add_library(${target} INTERFACE IMPORTED)
  target_include_directories(${target} INTERFACE "${${target}_INCLUDE}")
  target_link_libraries(${target} INTERFACE ${files} ${arg_LINK})
  target_compile_definitions(${target} INTERFACE ${arg_DEFINES})
endfunction()

quorvel_windows_library(quorvel::sodium sodium.h NAMES sodium DEFINES SODIUM_STATIC)
quorvel_windows_library(quorvel::brotlidec brotli/decode.h NAMES brotlidec-static brotlicommon-static)
quorvel_windows_library(quorvel::archive archive.h NAMES archive_static z DEFINES LIBARCHIVE_STATIC LINK bcrypt)
quorvel_windows_library(quorvel::zstd zstd.h NAMES zstd)

set(QUORVEL_WINDOWS_DEFINES UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# --- The core: every portable module that builds without the page assets ---------------------------
set(src "${CMAKE_CURRENT_SOURCE_DIR}")
file(GLOB_RECURSE QUORVEL_CORE_SOURCES CONFIGURE_DEPENDS
  "${src}/formats/*.cpp" "${src}/config/*.cpp" "${src}/update_flow/*.cpp" "${src}/bridge/*.cpp"
  "${src}/shell/*.cpp")
list(FILTER QUORVEL_CORE_SOURCES EXCLUDE REGEX "/update_flow/(.*/)?tool/")
# The composition root and the entry need the page assets and a window shell.
list(REMOVE_ITEM QUORVEL_CORE_SOURCES "${src}/shell/run.cpp" "${src}/shell/composition.cpp" "${src}/shell/main.cpp")
file(GLOB QUORVEL_WIN32_SOURCES CONFIGURE_DEPENDS "${src}/platform/*.cpp" "${src}/platform/win32/*.cpp")
# The window shell is a library of its own: only the program and its tests need the WebView2 SDK.
set(QUORVEL_WIN32_SHELL_SOURCES "")
foreach(name IN ITEMS win32_shell win32_window webview2_host win32_main_thread com_objects)
  list(REMOVE_ITEM QUORVEL_WIN32_SOURCES "${src}/platform/win32/${name}.cpp")
  list(APPEND QUORVEL_WIN32_SHELL_SOURCES "${src}/platform/win32/${name}.cpp")
endforeach()

# Version and updater key, generated as in the Linux build.
set(IDENTITY_VERSION "${QUORVEL_VERSION}")
set(IDENTITY_PUBKEY "${QUORVEL_UPDATER_PUBKEY}")
configure_file("${src}/config/build_identity.cpp.in" "${PROJECT_BINARY_DIR}/generated/build_identity.cpp" @ONLY)

# A library of its own: a program that compiles another identity source into itself (the update
# loop's 0.2.0 and 0.3.0 under Wine) takes that one instead, without rebuilding anything else.
add_library(quorvel_build_identity STATIC "${PROJECT_BINARY_DIR}/generated/build_identity.cpp")
target_include_directories(quorvel_build_identity PUBLIC "${src}")

add_library(quorvel_lib STATIC ${QUORVEL_CORE_SOURCES} ${QUORVEL_WIN32_SOURCES})
target_include_directories(quorvel_lib PUBLIC "${src}")
target_compile_options(quorvel_lib PRIVATE ${QUORVEL_WARNINGS})
target_compile_definitions(quorvel_lib PUBLIC ${QUORVEL_WINDOWS_DEFINES}
  QUORVEL_VERSION_TEXT="${QUORVEL_VERSION}"
  QUORVEL_UPDATER_PUBKEY_TEXT="${QUORVEL_UPDATER_PUBKEY}")
target_link_libraries(quorvel_lib PUBLIC quorvel_build_identity nlohmann_json::nlohmann_json Threads::Threads
  quorvel::sodium quorvel::brotlidec quorvel::archive quorvel::zstd
  winhttp crypt32 bcrypt shell32 ole32 uuid)

file(GLOB QUORVEL_FAKE_SOURCES CONFIGURE_DEPENDS "${src}/platform/fake/*.cpp")
add_library(quorvel_platform_fake STATIC ${QUORVEL_FAKE_SOURCES})
target_link_libraries(quorvel_platform_fake PUBLIC quorvel_lib)

# --- Programs ------------------------------------------------------------------------------------
file(GLOB update_tool_sources CONFIGURE_DEPENDS "${src}/update_flow/tool/*.cpp")
add_executable(quorvel-update-tool ${update_tool_sources})
target_link_libraries(quorvel-update-tool PRIVATE quorvel_lib)
target_compile_options(quorvel-update-tool PRIVATE ${QUORVEL_WARNINGS})

add_library(quorvel_release STATIC "${src}/tools/release/release.cpp" "${src}/tools/release/delta.cpp")
target_link_libraries(quorvel_release PUBLIC quorvel_lib)
target_compile_options(quorvel_release PRIVATE ${QUORVEL_WARNINGS})
add_executable(quorvel-release "${src}/tools/release/main.cpp")
target_link_libraries(quorvel-release PRIVATE quorvel_release)
target_compile_options(quorvel-release PRIVATE ${QUORVEL_WARNINGS})

# --- The program: the Win32 shell with WebView2 ------------------------------------------------------
# The SDK (WebView2.h, the x64 loader and its licence) is restored by scripts/build-windows-deps.sh
# into the prefix; WebView2.h needs one header MinGW-w64 lacks (platform/win32/webview2_fixup/).
set(QUORVEL_WEBVIEW2_SDK "${QUORVEL_WINDOWS_DEPS}/webview2")
if(EXISTS "${QUORVEL_WEBVIEW2_SDK}/include/WebView2.h")
  add_library(quorvel_webview2_sdk INTERFACE)
  target_include_directories(quorvel_webview2_sdk SYSTEM INTERFACE "${QUORVEL_WEBVIEW2_SDK}/include"
    "${src}/platform/win32/webview2_fixup")
  target_link_libraries(quorvel_webview2_sdk INTERFACE ole32 oleaut32 uuid)

  add_library(quorvel_win32_shell STATIC ${QUORVEL_WIN32_SHELL_SOURCES})
  target_compile_options(quorvel_win32_shell PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(quorvel_win32_shell PUBLIC quorvel_lib quorvel_webview2_sdk shlwapi shcore user32 gdi32)
endif()

if(TARGET quorvel_win32_shell AND QUORVEL_PAGE_ASSETS)
  if(NOT EXISTS "${QUORVEL_PAGE_ASSETS}")
    message(FATAL_ERROR "QUORVEL_PAGE_ASSETS names no file: ${QUORVEL_PAGE_ASSETS}")
  endif()
  file(GLOB hosting_sources CONFIGURE_DEPENDS "${src}/hosting/*.cpp")
  add_library(quorvel_hosting STATIC ${hosting_sources} "${QUORVEL_PAGE_ASSETS}")
  target_compile_options(quorvel_hosting PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(quorvel_hosting PUBLIC quorvel_lib)

  set(QUORVEL_ICON "${src}/icons/icon.ico")
  find_program(QUORVEL_WIXL wixl)

  # A program TARGET of VERSION with its resources: icon group 32512, the version resource (numeric
  # a.b.c.0) and the manifest; IDENTITY, when given, is the build-identity source it compiles in.
  # The loader and its licence are copied beside it.
  function(quorvel_windows_program target version)
    cmake_parse_arguments(arg "" "IDENTITY;OUTPUT_DIRECTORY" "" ${ARGN})
    string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" numbers "${version}")
    set(QUORVEL_VERSION "${version}")
    set(QUORVEL_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
    set(QUORVEL_VERSION_NUMERIC "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
    set(QUORVEL_MANIFEST "${PROJECT_BINARY_DIR}/generated/${target}.manifest")
    set(rc "${PROJECT_BINARY_DIR}/generated/${target}.rc")
    configure_file("${src}/packaging/windows/quorvel.manifest" "${QUORVEL_MANIFEST}" @ONLY)
    configure_file("${src}/packaging/windows/quorvel.rc.in" "${rc}" @ONLY)
    add_executable(${target} WIN32 "${src}/shell/main.cpp" "${src}/shell/run.cpp" "${src}/shell/composition.cpp"
      "${rc}" ${arg_IDENTITY})
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${QUORVEL_ICON};${QUORVEL_MANIFEST}")
    target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
    target_link_libraries(${target} PRIVATE quorvel_hosting quorvel_win32_shell)
    if(arg_OUTPUT_DIRECTORY)
      set_target_properties(${target} PROPERTIES OUTPUT_NAME quorvel RUNTIME_OUTPUT_DIRECTORY "${arg_OUTPUT_DIRECTORY}")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${QUORVEL_WEBVIEW2_SDK}/x64/WebView2Loader.dll"
              "$<TARGET_FILE_DIR:${target}>/WebView2Loader.dll"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${QUORVEL_WEBVIEW2_SDK}/LICENSE.txt"
              "$<TARGET_FILE_DIR:${target}>/WebView2Loader-LICENSE.txt"
      VERBATIM)
  endfunction()

  # The per-user Windows Installer package (packaging/windows/quorvel.wxs) of PROGRAM's output as
  # OUTPUT, made by wixl from a folder holding the files it names. Installer versions are numeric:
  # a pre-release part goes.
  function(quorvel_windows_msi target program version output)
    string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" numbers "${version}")
    set(stage "${PROJECT_BINARY_DIR}/msi-stage/${target}")
    add_custom_command(OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" -E rm -rf "${stage}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${stage}"
      COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${program}>" "$<TARGET_FILE_DIR:${program}>/WebView2Loader.dll"
              "$<TARGET_FILE_DIR:${program}>/WebView2Loader-LICENSE.txt" "${QUORVEL_ICON}" "${stage}/"
      COMMAND "${CMAKE_COMMAND}" -E chdir "${stage}" "${QUORVEL_WIXL}" --arch x64 -D "Version=${numbers}"
              -o "${output}.part" "${src}/packaging/windows/quorvel.wxs"
      COMMAND "${CMAKE_COMMAND}" -E rename "${output}.part" "${output}"
      DEPENDS ${program} "${src}/packaging/windows/quorvel.wxs" "${QUORVEL_ICON}"
      COMMENT "Packaging ${program} as a Windows Installer package (wixl)"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${output}")
  endfunction()

  quorvel_windows_program(quorvel "${QUORVEL_VERSION}")
  if(QUORVEL_WIXL)
    quorvel_windows_msi(quorvel-msi quorvel "${QUORVEL_VERSION}" "${PROJECT_BINARY_DIR}/Quorvel_${QUORVEL_VERSION}_x64.msi")
  endif()

  # The setup program (packaging/windows/quorvel.nsi), made by makensis. The program it ships is
  # marked as shipped in a setup program: its bundle-type marker says "nsi" (same length), so its
  # update target asks for the setup program's entry.
  find_program(QUORVEL_MAKENSIS makensis)
  find_program(QUORVEL_PERL perl)
  if(QUORVEL_MAKENSIS AND QUORVEL_PERL)
    string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" numbers "${QUORVEL_VERSION}")
    set(setup_stage "${PROJECT_BINARY_DIR}/setup-stage")
    set(QUORVEL_SETUP "${PROJECT_BINARY_DIR}/Quorvel_${QUORVEL_VERSION}_x64-setup.exe")
    add_custom_command(OUTPUT "${QUORVEL_SETUP}"
      COMMAND "${CMAKE_COMMAND}" -E rm -rf "${setup_stage}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${setup_stage}"
      COMMAND "${QUORVEL_PERL}" -e "binmode STDIN; binmode STDOUT; local $/; $_ = <STDIN>; s/__QUORVEL_BUNDLE_TYPE__msi/__QUORVEL_BUNDLE_TYPE__nsi/ or die; print"
              < "$<TARGET_FILE:quorvel>" > "${setup_stage}/quorvel.exe"
      COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE_DIR:quorvel>/WebView2Loader.dll"
              "$<TARGET_FILE_DIR:quorvel>/WebView2Loader-LICENSE.txt" "${setup_stage}/"
      COMMAND "${QUORVEL_MAKENSIS}" -V1 "-DOUTFILE=${QUORVEL_SETUP}.part" "-DSTAGE=${setup_stage}"
              "-DVERSION=${QUORVEL_VERSION}" "-DVERSION_NUMERIC=${numbers}.0" "${src}/packaging/windows/quorvel.nsi"
      COMMAND "${CMAKE_COMMAND}" -E rename "${QUORVEL_SETUP}.part" "${QUORVEL_SETUP}"
      DEPENDS quorvel "${src}/packaging/windows/quorvel.nsi"
      COMMENT "Packaging quorvel.exe as a setup program (makensis)"
      VERBATIM)
    add_custom_target(quorvel-setup ALL DEPENDS "${QUORVEL_SETUP}")
  endif()
endif()

# The bundle-type marker says "msi" in a Windows build (update_flow/check/platform_target.cpp); the
# packaging of a setup-program release overwrites it with "nsi" in the finished file.

# --- Tests ---------------------------------------------------------------------------------------
if(QUORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The native tests that need no Linux peer: their files include none of the shared helpers that
  # start servers or the minisign and zip programs.
  file(GLOB native_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS "${src}/tests/native/*")
  foreach(dir IN LISTS native_dirs)
    get_filename_component(name "${dir}" NAME)
    if(NOT IS_DIRECTORY "${dir}" OR name STREQUAL "support")
      continue()
    endif()
    file(GLOB_RECURSE candidates CONFIGURE_DEPENDS "${dir}/*_test.cpp")
    # Not here: the page hosting tests need the embedded page assets, the bootstrap test runs the
    # page script in Node.js, and the AppImage rule reads POSIX paths of a Linux program (a
    # Windows build never runs as an AppImage: its rule answers none).
    list(FILTER candidates EXCLUDE REGEX "/tests/native/hosting/|/bootstrap_test\\.cpp$|/own_program_test\\.cpp$")
    set(test_sources "")
    foreach(file IN LISTS candidates)
      file(STRINGS "${file}" linux_peers REGEX "#include \"(support/|hardening/child_run|update_flow/fixtures)")
      if(NOT linux_peers)
        list(APPEND test_sources "${file}")
      endif()
    endforeach()
    if(NOT test_sources)
      continue()
    endif()
    add_executable(native_${name} ${test_sources})
    target_link_libraries(native_${name} PRIVATE quorvel_lib quorvel_platform_fake GTest::gtest_main GTest::gmock)
    target_include_directories(native_${name} PRIVATE "${src}/tests/native")
    target_compile_definitions(native_${name} PRIVATE QUORVEL_SOURCE_DIR="${src}"
      QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endforeach()

  # The release tool's rules are not in the core library.
  if(TARGET native_tools)
    target_link_libraries(native_tools PRIVATE quorvel_release)
  endif()

  add_subdirectory("${src}/tests/wine" "${PROJECT_BINARY_DIR}/tests-wine")
endif()
