# The trust anchors of the remote providers' HTTP client: Debian's ca-certificates bundle (the
# Mozilla list), embedded into the program at build time so that the system's trust store and
# the SSL_CERT_FILE/SSL_CERT_DIR variables play no part at run time.
#
# Included from a CMakeLists.txt it defines tamblorix_ca_bundle_source(<out-var>), which sets
# <out-var> to a generated .cpp that defines tamblorix::provider_api::http::ca_bundle().
# Run with `cmake -DINPUT=... -DOUTPUT=... -P CaBundle.cmake` it writes that .cpp.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" pem HEX)
  string(LENGTH "${pem}" hex_length)
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "CA bundle ${INPUT} is empty")
  endif()
  math(EXPR byte_count "${hex_length} / 2")
  # Two hex digits per byte, sixteen bytes per line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${pem}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT} by cmake/CaBundle.cmake; do not edit.\n"
    "#include <cstddef>\n#include <span>\n\n"
    "namespace tamblorix::provider_api::http {\nnamespace {\n"
    "const unsigned char kBundle[${byte_count}] = {\n${bytes}\n};\n}  // namespace\n\n"
    "std::span<const unsigned char> ca_bundle() { return kBundle; }\n\n"
    "}  // namespace tamblorix::provider_api::http\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(TAMBLORIX_CA_BUNDLE_FILE /etc/ssl/certs/ca-certificates.crt
    CACHE FILEPATH "PEM bundle of the trust anchors embedded into the HTTP client")

function(tamblorix_ca_bundle_source out_var)
  if(NOT EXISTS "${TAMBLORIX_CA_BUNDLE_FILE}")
    message(FATAL_ERROR "CA bundle ${TAMBLORIX_CA_BUNDLE_FILE} is missing "
                        "(Debian package ca-certificates; run scripts/setup)")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/ca_bundle.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${TAMBLORIX_CA_BUNDLE_FILE} -DOUTPUT=${output}
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS "${TAMBLORIX_CA_BUNDLE_FILE}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding the CA bundle"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
