# This folder's CMakeLists.txt only gathers fragments; the processor, editor
# and build folders are entered here (once, in this order).
get_directory_property(_keva_entered DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} SUBDIRECTORIES)
foreach(_keva_folder processor editor builds)
    if(NOT "${CMAKE_CURRENT_SOURCE_DIR}/${_keva_folder}" IN_LIST _keva_entered)
        add_subdirectory(${_keva_folder})
    endif()
endforeach()
