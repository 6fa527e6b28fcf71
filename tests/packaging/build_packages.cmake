# Makes both packages into a folder of the tests' own, as `--target package` makes them into the
# build folder:  cmake -DBUILD_DIR=<build> -DOUT=<folder> -DCPACK=<cpack> -P build_packages.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
