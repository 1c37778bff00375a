# The Windows build's GPU 3D engine tests: the Direct3D 11 back end under
# Wine, held against the OpenGL back end's frame of the Linux build.
get_filename_component(_gl_frame_default ${CMAKE_BINARY_DIR}/../build/tests/gpu3d/gl-scene- ABSOLUTE)
set(VRAX_GPU3D_GL_FRAMES ${_gl_frame_default} CACHE FILEPATH
    "prefix of the Linux build's OpenGL frames of the scene (written by its gpu3d picture tests)")

add_library(gpu3d_test_support STATIC GpuTestSupport.cpp)
target_link_libraries(gpu3d_test_support PUBLIC vraxgpu_core vraxctl_lib GTest::gtest)
add_library(gpu3d_test_main OBJECT GpuTestMainWin32.cpp)
target_link_libraries(gpu3d_test_main PRIVATE vrax_platform GTest::gtest)
# The engine's resources are RCDATA of each executable that uses them; a
# source's properties hold only in its own directory.
set_source_files_properties(${GPU_RESOURCE_SCRIPT} PROPERTIES OBJECT_DEPENDS "${GPU_RESOURCE_FILES}")

# The same unit tests as on Linux but for the asset tool's (it runs through
# a POSIX shell there).
add_executable(gpu3d_unit_tests GpuUnitTests.cpp GpuResourceTests.cpp $<TARGET_OBJECTS:gpu3d_test_main>
               ${GPU_RESOURCE_SCRIPT})
target_link_libraries(gpu3d_unit_tests PRIVATE gpu3d_test_support)
target_compile_definitions(gpu3d_unit_tests PRIVATE GPU_RESOURCES_DIR="Z:${CMAKE_SOURCE_DIR}/VRAXGPU/resources"
                                                    GPU_PROGRAMS_DIR="Z:${CMAKE_BINARY_DIR}/VRAXGPU/shaders"
                                                    GPU_FUR_PROGRAMS_DIR="Z:${CMAKE_BINARY_DIR}/VRAXGPU/shaders"
                                                    GPU_PROGRAM_SUFFIX=".dxbc"
                                                    GPU_MAKE_ASSETS="$<TARGET_FILE:gpu_make_assets>")
gtest_discover_tests(gpu3d_unit_tests PROPERTIES TIMEOUT 120 LABELS gpu3d
                     TEST_FILTER "-Assets.TheToolWritesTheCommittedFiles")

# Programs that feed the engine's programs known inputs or show their outputs.
set(_programs ${CMAKE_CURRENT_BINARY_DIR}/programs)
vrax_compile_hlsl(_test_programs OUTPUT_DIR ${_programs}
                  PROGRAMS programs/FurInputsVertex.hlsl=vs_4_0 programs/FurOutputsPixel.hlsl=ps_4_0
                           programs/PositionVertex.hlsl=vs_4_0 programs/ColourPixel.hlsl=ps_4_0
                           programs/SamplePixel.hlsl=ps_4_0)
add_custom_target(gpu3d_test_programs DEPENDS ${_test_programs})

add_executable(gpu3d_picture_tests GpuPictureTests.cpp GpuSceneFrameTests.cpp GpuLayerConventionTests.cpp GpuFurLevelTests.cpp
               GpuProgramTestsWin32.cpp GpuAdapterTestsWin32.cpp $<TARGET_OBJECTS:gpu3d_test_main>
               ${GPU_RESOURCE_SCRIPT})
target_link_libraries(gpu3d_picture_tests PRIVATE gpu3d_test_support)
target_compile_definitions(gpu3d_picture_tests PRIVATE GPU3D_GL_FRAMES_IN="Z:${VRAX_GPU3D_GL_FRAMES}"
                                                       GPU3D_TEST_PROGRAMS="Z:${_programs}"
                                                       GPU3D_TEST_PROGRAM_SUFFIX=".dxbc")
add_dependencies(gpu3d_picture_tests gpu3d_test_programs)
# The ring's picture test also looks at the hole the outer shells leave,
# whose alpha is not a number (see GpuSceneFrameTests.cpp): Wine's Direct3D
# 11 on llvmpipe fills it. Its other checks are the scene frame test's here.
gtest_discover_tests(gpu3d_picture_tests TEST_LIST gpu3d_picture_tests PROPERTIES TIMEOUT 300
                     ENVIRONMENT "LP_NUM_THREADS=4"
                     TEST_FILTER "-Picture.TheFurRingStandsInFrontOfTheBackgroundWhereTheCameraPutsIt")
vrax_test_list_property(gpu3d_picture_tests LABELS "gpu3d;long")

add_executable(gpu3d_process_tests GpuProcessTests.cpp GpuProcessTestsWin32.cpp)
target_link_libraries(gpu3d_process_tests PRIVATE vraxctl_lib vrax_process_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(gpu3d_process_tests PRIVATE VRAXGPU_PATH="$<TARGET_FILE:VRAXGPU>" WIN32_LEAN_AND_MEAN
                                                       NOMINMAX)
add_dependencies(gpu3d_process_tests VRAXGPU)
set(_no_device GpuProcess.DeviceThatCannotBeCreatedShowsTheBoxAndEndsWithEight)
gtest_discover_tests(gpu3d_process_tests TEST_LIST gpu3d_process_tests PROPERTIES TIMEOUT 300
                     ENVIRONMENT "LP_NUM_THREADS=4" TEST_FILTER "-${_no_device}")
vrax_test_list_property(gpu3d_process_tests LABELS "gpu3d;long")
# Wine's loader reads the overrides when a process starts, so the engine
# this test starts inherits them: no d3d11.dll, no device.
add_test(NAME ${_no_device} COMMAND gpu3d_process_tests --gtest_filter=${_no_device})
set_tests_properties(${_no_device} PROPERTIES TIMEOUT 120 LABELS "gpu3d"
                     ENVIRONMENT "WINEDLLOVERRIDES=mscoree,mshtml=\\;d3d11=d")
