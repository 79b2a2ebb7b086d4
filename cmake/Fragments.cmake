# Each folder's CMakeLists.txt includes every *.cmake fragment beside it, so
# that each component keeps its own build rules in a file of its own.
macro(stagelink_include_fragments)
    file(GLOB _stagelink_fragments CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.cmake")
    list(SORT _stagelink_fragments)
    foreach(_fragment IN LISTS _stagelink_fragments)
        include(${_fragment})
    endforeach()
endmacro()
