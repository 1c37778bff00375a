# HLSL programs compiled at build time into shader-model-4 bytecode containers
# by hlslc (tools/hlslc), a small driver over the vkd3d-shader library that
# Debian's wine source package bundles. Nothing here is configured unless
# VRAX_BUILD_HLSLC is on or a cross build calls vrax_compile_hlsl.
option(VRAX_BUILD_HLSLC "Build hlslc and the tests of the compiled shader containers" OFF)
set(VRAX_VKD3D_SOURCE_DIR "${CMAKE_BINARY_DIR}/third-party/wine-10" CACHE PATH
    "Unpacked wine source package that holds libs/vkd3d (fetched when missing)")

set(_vrax_hlsl_root "${CMAKE_CURRENT_LIST_DIR}/..")

# Resolves the hlslc to run on the build machine: our own target in a native
# build; in a cross build, a native build of tools/hlslc of its own.
function(_vrax_hlslc_command exe_var dep_var)
  if(TARGET hlslc)
    set(${exe_var} "$<TARGET_FILE:hlslc>" PARENT_SCOPE)
    set(${dep_var} hlslc PARENT_SCOPE)
  elseif(CMAKE_CROSSCOMPILING)
    if(NOT TARGET hlslc_host)
      include(ExternalProject)
      set(_dir "${CMAKE_BINARY_DIR}/hlslc-host")
      ExternalProject_Add(hlslc_host
        SOURCE_DIR "${_vrax_hlsl_root}/tools/hlslc"
        BINARY_DIR "${_dir}"
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
                   "-DVRAX_VKD3D_SOURCE_DIR=${VRAX_VKD3D_SOURCE_DIR}"
                   # The host compilers, not the cross toolchain.
                   -DCMAKE_TOOLCHAIN_FILE=
        INSTALL_COMMAND ""
        # Its own build decides whether hlslc changed; the programs depend
        # on the executable, so a changed compiler compiles them again.
        BUILD_ALWAYS TRUE
        BUILD_BYPRODUCTS "${_dir}/hlslc")
    endif()
    set(${exe_var} "${CMAKE_BINARY_DIR}/hlslc-host/hlslc" PARENT_SCOPE)
    set(${dep_var} hlslc_host "${CMAKE_BINARY_DIR}/hlslc-host/hlslc" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "vrax_compile_hlsl needs hlslc: configure with -DVRAX_BUILD_HLSLC=ON")
  endif()
endfunction()

# vrax_compile_hlsl(<out-var> OUTPUT_DIR <dir> PROGRAMS <program> ...)
# Each <program> is <file.hlsl>=<profile>, compiled from the file's "main"
# for its profile (vs_4_0, ps_4_0, ...) into <dir>/<file's name>.dxbc, or
# <file.hlsl>=<profile>:<name>:<NAME>=<VALUE>[:<NAME>=<VALUE>...], compiled
# with those preprocessor definitions into <dir>/<name>.dxbc. Sets <out-var>
# to the list of containers.
function(vrax_compile_hlsl out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIR" "PROGRAMS")
  if(NOT arg_OUTPUT_DIR OR NOT arg_PROGRAMS)
    message(FATAL_ERROR "vrax_compile_hlsl: OUTPUT_DIR and PROGRAMS are required")
  endif()
  _vrax_hlslc_command(_hlslc _hlslc_dep)
  set(_outputs "")
  foreach(_program IN LISTS arg_PROGRAMS)
    if(NOT _program MATCHES "^([^:=]+)=([a-z]+_[0-9]_[0-9])(:([A-Za-z0-9_]+)((:[A-Za-z_][A-Za-z0-9_]*=[^:]*)+))?$")
      message(FATAL_ERROR "vrax_compile_hlsl: '${_program}' is not <file.hlsl>=<profile>[:<name>:<NAME>=<VALUE>...]")
    endif()
    set(_source "${CMAKE_MATCH_1}")
    set(_profile "${CMAKE_MATCH_2}")
    set(_name "${CMAKE_MATCH_4}")
    set(_definitions "")
    if(CMAKE_MATCH_5)
      string(SUBSTRING "${CMAKE_MATCH_5}" 1 -1 _list)
      string(REPLACE ":" ";" _list "${_list}")
      foreach(_definition IN LISTS _list)
        list(APPEND _definitions -D "${_definition}")
      endforeach()
    endif()
    get_filename_component(_source "${_source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT _name)
      get_filename_component(_name "${_source}" NAME_WE)
    endif()
    set(_output "${arg_OUTPUT_DIR}/${_name}.dxbc")
    add_custom_command(OUTPUT "${_output}"
                       COMMAND "${CMAKE_COMMAND}" -E make_directory "${arg_OUTPUT_DIR}"
                       COMMAND "${_hlslc}" -T ${_profile} -E main ${_definitions} -o "${_output}" "${_source}"
                       DEPENDS "${_source}" ${_hlslc_dep}
                       COMMENT "Compiling ${_name} for ${_profile}"
                       VERBATIM)
    list(APPEND _outputs "${_output}")
  endforeach()
  set(${out_var} "${_outputs}" PARENT_SCOPE)
endfunction()

# vrax_gpu_shader_containers(<out-var> OUTPUT_DIR <dir>)
# The GPU 3D engine's thirteen programs as <RCDATA id>=<container> pairs, the
# form gpu_embed_resources takes.
function(vrax_gpu_shader_containers out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIR" "")
  set(_res "${_vrax_hlsl_root}/VRAXGPU/resources")
  set(_table
      10010 FurVertex vs_4_0
      10011 QuadVertex vs_4_0
      10028 BackgroundPixel ps_4_0
      10029 ComparePixel ps_4_0
      10030 ConstantPixel ps_4_0)
  set(_programs "")
  set(_pairs "")
  list(LENGTH _table _n)
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE 0 ${_last} 3)
    math(EXPR _j "${_i} + 1")
    math(EXPR _k "${_i} + 2")
    list(GET _table ${_i} _id)
    list(GET _table ${_j} _name)
    list(GET _table ${_k} _profile)
    list(APPEND _programs "${_res}/${_name}.hlsl=${_profile}")
    list(APPEND _pairs "${_id}=${arg_OUTPUT_DIR}/${_name}.dxbc")
  endforeach()
  # The eight fur levels, one source.
  foreach(_level RANGE 7)
    math(EXPR _id "10020 + ${_level}")
    list(APPEND _programs "${_res}/FurPixel.hlsl=ps_4_0:FurPixel${_level}:FUR_LEVEL=${_level}")
    list(APPEND _pairs "${_id}=${arg_OUTPUT_DIR}/FurPixel${_level}.dxbc")
  endforeach()
  vrax_compile_hlsl(_containers OUTPUT_DIR "${arg_OUTPUT_DIR}" PROGRAMS ${_programs})
  set(${out_var} "${_pairs}" PARENT_SCOPE)
endfunction()
