# Builds the pages with Vite into OUT_DIR. Installs the page toolchain first when it is missing,
# so a plain `cmake --build` works on a fresh clone once the system packages are there.
#   cmake -DPAGES_DIR=<pages> -DOUT_DIR=<dir> -P build_pages.cmake
find_program(NPM npm REQUIRED)
if(NOT EXISTS "${PAGES_DIR}/node_modules")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${PAGES_DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci in ${PAGES_DIR} failed")
  endif()
endif()
set(ENV{QUORVEL_PAGES_OUT_DIR} "${OUT_DIR}")
execute_process(COMMAND "${NPM}" run build --silent
  WORKING_DIRECTORY "${PAGES_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "page build failed:\n${output}")
endif()
