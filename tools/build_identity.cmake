# Writes a build-identity source (config/build_identity.cpp.in) for VERSION and the minisign
# public key file PUBKEY_FILE, as Base64 text, to OUT. Run with cmake -P at build time, when the
# key file may only just have been made.
foreach(var VERSION PUBKEY_FILE TEMPLATE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_identity.cmake needs -D${var}=...")
  endif()
endforeach()
execute_process(COMMAND base64 -w0 "${PUBKEY_FILE}" OUTPUT_VARIABLE IDENTITY_PUBKEY RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR IDENTITY_PUBKEY STREQUAL "")
  message(FATAL_ERROR "cannot read the public key ${PUBKEY_FILE}")
endif()
set(IDENTITY_VERSION "${VERSION}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
