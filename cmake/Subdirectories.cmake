# Adds every immediate subdirectory of the current source directory that has
# a CMakeLists.txt, so an area adds its tests or tools without editing a list.
# VRAX_SKIP_SUBDIRS (a list of directory names) leaves some out of a build;
# VRAX_ONLY_SUBDIRS, when set, is the list of the only ones to add.
function(vrax_add_all_subdirectories)
  file(GLOB _dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _dirs)
  foreach(_d IN LISTS _dirs)
    if(_d IN_LIST VRAX_SKIP_SUBDIRS)
      continue()
    endif()
    if(DEFINED VRAX_ONLY_SUBDIRS AND NOT _d IN_LIST VRAX_ONLY_SUBDIRS)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_d} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
