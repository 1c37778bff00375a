# Key material of the record sealing, as build settings.
#
#   VRAX_RECORD_AES_KEY      32 hex digits, AES-128 key
#   VRAX_RECORD_AES_IV       32 hex digits, CBC initialisation vector
#   VRAX_RECORD_PUBLIC_KEY   PEM SubjectPublicKeyInfo of a 4096-bit RSA key;
#                            empty: a key pair is generated once in
#                            ${CMAKE_BINARY_DIR}/keys/ and reused afterwards
#   VRAX_RECORD_PRIVATE_KEY  matching private key, read at run time by the
#                            test controller and the tests only; never
#                            compiled into an engine, installed or committed
#
# Result: ${CMAKE_BINARY_DIR}/generated/vrax/RecordKeys.h

set(VRAX_RECORD_AES_KEY "3f7a1c9e5b2d48f06a13c7e9d4b28f51" CACHE STRING
    "AES-128 key of the result-record sealing (32 hex digits)")
set(VRAX_RECORD_AES_IV "c41e8b7205df936a1b5e7c28f9034ad6" CACHE STRING
    "AES-128-CBC initialisation vector of the result-record sealing (32 hex digits)")
set(VRAX_RECORD_PUBLIC_KEY "" CACHE FILEPATH
    "PEM public key (4096-bit RSA) that seals result records; empty = generate one in the build tree")
set(VRAX_RECORD_PRIVATE_KEY "" CACHE FILEPATH
    "PEM private key that opens result records (controller and tests only)")

foreach(_var VRAX_RECORD_AES_KEY VRAX_RECORD_AES_IV)
  string(LENGTH "${${_var}}" _len)
  if(NOT _len EQUAL 32 OR NOT "${${_var}}" MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "${_var} must be exactly 32 hex digits (16 bytes), got '${${_var}}'")
  endif()
endforeach()

find_program(VRAX_OPENSSL_EXECUTABLE openssl)

set(_vrax_key_dir "${CMAKE_BINARY_DIR}/keys")
set(_vrax_gen_private "${_vrax_key_dir}/record-private.pem")
set(_vrax_gen_public "${_vrax_key_dir}/record-public.pem")

if(VRAX_RECORD_PUBLIC_KEY STREQUAL "")
  if(NOT VRAX_OPENSSL_EXECUTABLE)
    message(FATAL_ERROR "No VRAX_RECORD_PUBLIC_KEY given and no openssl tool found to generate "
                        "a record key pair; install openssl or pass -DVRAX_RECORD_PUBLIC_KEY=<pem>")
  endif()
  if(NOT EXISTS "${_vrax_gen_private}")
    file(MAKE_DIRECTORY "${_vrax_key_dir}")
    file(CHMOD "${_vrax_key_dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    message(STATUS "Generating the 4096-bit record key pair in ${_vrax_key_dir}")
    execute_process(
      COMMAND "${VRAX_OPENSSL_EXECUTABLE}" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096
              -out "${_vrax_gen_private}.tmp"
      RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
    if(NOT _rc EQUAL 0)
      file(REMOVE "${_vrax_gen_private}.tmp")
      message(FATAL_ERROR "openssl genpkey failed: ${_err}")
    endif()
    file(CHMOD "${_vrax_gen_private}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE)
    # Renamed only when complete, so an interrupted run is not reused.
    file(RENAME "${_vrax_gen_private}.tmp" "${_vrax_gen_private}")
    file(REMOVE "${_vrax_gen_public}")
  endif()
  if(NOT EXISTS "${_vrax_gen_public}")
    execute_process(
      COMMAND "${VRAX_OPENSSL_EXECUTABLE}" pkey -in "${_vrax_gen_private}" -pubout
              -out "${_vrax_gen_public}"
      RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "openssl pkey -pubout failed on ${_vrax_gen_private}: ${_err}")
    endif()
  endif()
  set(_vrax_public "${_vrax_gen_public}")
  if(VRAX_RECORD_PRIVATE_KEY STREQUAL "")
    set(VRAX_RECORD_PRIVATE_KEY "${_vrax_gen_private}" CACHE FILEPATH
        "PEM private key that opens result records (controller and tests only)" FORCE)
  endif()
else()
  set(_vrax_public "${VRAX_RECORD_PUBLIC_KEY}")
  if(VRAX_RECORD_PRIVATE_KEY STREQUAL _vrax_gen_private)
    # Left over from a configure without a public key: it cannot match.
    set(VRAX_RECORD_PRIVATE_KEY "" CACHE FILEPATH
        "PEM private key that opens result records (controller and tests only)" FORCE)
  endif()
  if(VRAX_RECORD_PRIVATE_KEY STREQUAL "")
    message(STATUS "VRAX_RECORD_PRIVATE_KEY is empty: sealed records cannot be opened by the "
                   "test controller or the tests")
  endif()
endif()

if(NOT EXISTS "${_vrax_public}")
  message(FATAL_ERROR "Record public key '${_vrax_public}' does not exist")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vrax_public}")

# The engines hold the key as exactly this text: begin line, eleven lines of
# 64 base64 characters, one of 32, end line, each ended by a line feed.
file(READ "${_vrax_public}" _vrax_pem)
string(LENGTH "${_vrax_pem}" _len)
set(_vrax_pem_ok TRUE)
if(NOT _len EQUAL 800)
  set(_vrax_pem_ok FALSE)
else()
  string(REPLACE "\n" ";" _lines "${_vrax_pem}")
  list(LENGTH _lines _count)
  if(NOT _count EQUAL 15)
    set(_vrax_pem_ok FALSE)
  else()
    list(GET _lines 0 _first)
    list(GET _lines 12 _short)
    list(GET _lines 13 _last)
    list(GET _lines 14 _tail)
    string(LENGTH "${_short}" _short_len)
    if(NOT _first STREQUAL "-----BEGIN PUBLIC KEY-----" OR NOT _last STREQUAL "-----END PUBLIC KEY-----"
       OR NOT _tail STREQUAL "" OR NOT _short_len EQUAL 32 OR NOT _short MATCHES "^[A-Za-z0-9+/=]+$")
      set(_vrax_pem_ok FALSE)
    endif()
    foreach(_i RANGE 1 11)
      list(GET _lines ${_i} _line)
      string(LENGTH "${_line}" _line_len)
      if(NOT _line_len EQUAL 64 OR NOT _line MATCHES "^[A-Za-z0-9+/]+$")
        set(_vrax_pem_ok FALSE)
      endif()
    endforeach()
  endif()
endif()
if(NOT _vrax_pem_ok)
  message(FATAL_ERROR "Record public key '${_vrax_public}' is not an 800-character PEM "
                      "SubjectPublicKeyInfo of a 4096-bit RSA key (\"-----BEGIN PUBLIC KEY-----\", "
                      "eleven lines of 64 characters, one of 32, \"-----END PUBLIC KEY-----\", "
                      "each ended by a line feed)")
endif()

if(VRAX_OPENSSL_EXECUTABLE)
  execute_process(
    COMMAND "${VRAX_OPENSSL_EXECUTABLE}" pkey -pubin -in "${_vrax_public}" -noout -text
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _text ERROR_QUIET)
  if(NOT _rc EQUAL 0 OR NOT _text MATCHES "Public-Key: \\(4096 bit\\)")
    message(FATAL_ERROR "Record public key '${_vrax_public}' is not a 4096-bit RSA key")
  endif()
  if(NOT VRAX_RECORD_PRIVATE_KEY STREQUAL "")
    if(NOT EXISTS "${VRAX_RECORD_PRIVATE_KEY}")
      message(FATAL_ERROR "VRAX_RECORD_PRIVATE_KEY '${VRAX_RECORD_PRIVATE_KEY}' does not exist")
    endif()
    execute_process(
      COMMAND "${VRAX_OPENSSL_EXECUTABLE}" pkey -in "${VRAX_RECORD_PRIVATE_KEY}" -pubout
      RESULT_VARIABLE _rc OUTPUT_VARIABLE _derived ERROR_QUIET)
    if(NOT _rc EQUAL 0 OR NOT _derived STREQUAL _vrax_pem)
      message(FATAL_ERROR "VRAX_RECORD_PRIVATE_KEY '${VRAX_RECORD_PRIVATE_KEY}' does not match "
                          "the record public key '${_vrax_public}'")
    endif()
  endif()
endif()

# Key and vector are stored masked, so neither appears as plain bytes in an
# engine; the mask is derived from the value and is stable across builds.
function(_vrax_masked_bytes hex salt out_masked out_mask)
  string(SHA256 _mask "${salt}:${hex}")
  set(_masked "")
  set(_maskbytes "")
  foreach(_i RANGE 0 30 2)
    string(SUBSTRING "${hex}" ${_i} 2 _v)
    string(SUBSTRING "${_mask}" ${_i} 2 _m)
    math(EXPR _x "0x${_v} ^ 0x${_m}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "" _x "${_x}")
    string(LENGTH "${_x}" _xl)
    if(_xl EQUAL 1)
      set(_x "0${_x}")
    endif()
    list(APPEND _masked "0x${_x}")
    list(APPEND _maskbytes "0x${_m}")
  endforeach()
  string(REPLACE ";" ", " _masked "${_masked}")
  string(REPLACE ";" ", " _maskbytes "${_maskbytes}")
  set(${out_masked} "${_masked}" PARENT_SCOPE)
  set(${out_mask} "${_maskbytes}" PARENT_SCOPE)
endfunction()

# Writes the header that compiles key, vector and the PEM text `pem` into an
# engine, to `path`, only when its text changes.
function(vrax_write_record_keys path pem)
  _vrax_masked_bytes("${VRAX_RECORD_AES_KEY}" "vrax-record-key" _key_masked _key_mask)
  _vrax_masked_bytes("${VRAX_RECORD_AES_IV}" "vrax-record-iv" _iv_masked _iv_mask)

  string(REPLACE "\n" "\\n\"\n    \"" _pem_literal "${pem}")
  string(REGEX REPLACE "\n    \"$" "" _pem_literal "${_pem_literal}")

  set(_vrax_header [=[
// Generated by shared/RecordKeys.cmake from the build settings; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrax::record_keys {

inline constexpr uint8_t kAesKeyMasked[16] = {@_key_masked@};
inline constexpr uint8_t kAesKeyMask[16] = {@_key_mask@};
inline constexpr uint8_t kAesIvMasked[16] = {@_iv_masked@};
inline constexpr uint8_t kAesIvMask[16] = {@_iv_mask@};

inline constexpr char kPublicKeyPem[] =
    "@_pem_literal@;
inline constexpr std::size_t kPublicKeyPemLength = sizeof kPublicKeyPem - 1;
static_assert(kPublicKeyPemLength == 800);

// Writes the plain key and vector into caller storage (16 bytes each); the
// caller clears them after use.  The volatile reads keep the compiler from
// folding the halves back into plain constants.
inline void AssembleAesKey(uint8_t* key, uint8_t* iv)
{
    const volatile uint8_t* keyMask = kAesKeyMask;
    const volatile uint8_t* ivMask = kAesIvMask;
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<uint8_t>(kAesKeyMasked[i] ^ keyMask[i]);
        iv[i] = static_cast<uint8_t>(kAesIvMasked[i] ^ ivMask[i]);
    }
}

}  // namespace vrax::record_keys
]=])
  string(CONFIGURE "${_vrax_header}" _vrax_header @ONLY)

  set(_vrax_old "")
  if(EXISTS "${path}")
    file(READ "${path}" _vrax_old)
  endif()
  if(NOT _vrax_old STREQUAL _vrax_header)
    file(WRITE "${path}" "${_vrax_header}")
  endif()
endfunction()

vrax_write_record_keys("${CMAKE_BINARY_DIR}/generated/vrax/RecordKeys.h" "${_vrax_pem}")
