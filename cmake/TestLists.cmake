# gtest_discover_tests flattens a list-valued property into the ones after
# it (LABELS "a;b" takes TIMEOUT, RUN_SERIAL or ENVIRONMENT behind it with
# it). Such properties are set here instead, on the tests a TEST_LIST names,
# once they are listed.
function(_vrax_list_property_code out list property value)
  string(CONCAT _code
         "if(${list})\n"
         "  set_tests_properties(\${${list}} PROPERTIES ${property} [==[${value}]==])\n"
         "endif()\n")
  set(${out} "${_code}" PARENT_SCOPE)
endfunction()

# One property on the tests of `list`.
function(vrax_test_list_property list property value)
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${list}_${property}.cmake)
  _vrax_list_property_code(_code ${list} ${property} "${value}")
  file(WRITE ${_file} "${_code}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

# The labels and environment changes of the tests of `<target>_TESTS`, in
# `<target>_lists.cmake`, to which later lines for single tests may be added.
function(vrax_test_lists target labels environment)
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_lists.cmake)
  _vrax_list_property_code(_code ${target}_TESTS LABELS "${labels}")
  file(WRITE ${_file} "${_code}")
  if(environment)
    _vrax_list_property_code(_code ${target}_TESTS ENVIRONMENT_MODIFICATION "${environment}")
    file(APPEND ${_file} "${_code}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()
