# GLSL programs built from one source with preprocessor definitions put in
# front of it: after its #version line, which GLSL wants before anything
# else, and followed by a #line that keeps the compiler's line numbers those
# of the source.
#   vrax_glsl_with_definitions(<output.glsl> <source.glsl> <NAME>=<VALUE> ...)
# This file is also the script that writes one:
#   cmake -P Glsl.cmake -- <source.glsl> <output.glsl> <NAME>=<VALUE> ...
if(CMAKE_SCRIPT_MODE_FILE)
  # CMAKE_ARGV0..3 are cmake, -P, this file and --.
  if(CMAKE_ARGC LESS 6)
    message(FATAL_ERROR "usage: cmake -P Glsl.cmake -- <source.glsl> <output.glsl> <NAME>=<VALUE> ...")
  endif()
  set(_source "${CMAKE_ARGV4}")
  set(_output "${CMAKE_ARGV5}")
  file(READ "${_source}" _text)
  string(FIND "${_text}" "\n" _end)
  if(_end LESS 0)
    set(_end 0)
  endif()
  string(SUBSTRING "${_text}" 0 ${_end} _version)
  if(NOT _version MATCHES "^#version ")
    message(FATAL_ERROR "${_source}: the first line is not #version")
  endif()
  math(EXPR _end "${_end} + 1")
  string(SUBSTRING "${_text}" ${_end} -1 _rest)
  set(_defines "")
  math(EXPR _last "${CMAKE_ARGC} - 1")
  foreach(_i RANGE 6 ${_last})
    if(NOT CMAKE_ARGV${_i} MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
      message(FATAL_ERROR "Glsl.cmake: '${CMAKE_ARGV${_i}}' is not <NAME>=<VALUE>")
    endif()
    string(APPEND _defines "#define ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
  endforeach()
  file(WRITE "${_output}.partial" "${_version}\n${_defines}#line 2\n${_rest}")
  file(RENAME "${_output}.partial" "${_output}")
  return()
endif()

set(_vrax_glsl_script "${CMAKE_CURRENT_LIST_FILE}")

function(vrax_glsl_with_definitions output source)
  get_filename_component(_name "${output}" NAME)
  add_custom_command(OUTPUT "${output}"
                     COMMAND "${CMAKE_COMMAND}" -P "${_vrax_glsl_script}" -- "${source}" "${output}" ${ARGN}
                     DEPENDS "${source}" "${_vrax_glsl_script}"
                     COMMENT "Writing ${_name}"
                     VERBATIM)
endfunction()
