# mirovane-stagelink_scanner: scans one plug-in file in a process of its own
# for the module's sandboxed scanner. Built beside the module's library,
# where the module looks for it.
add_executable(mirovane-stagelink_scanner
    ${CMAKE_CURRENT_LIST_DIR}/ScannerMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScanDocument.cpp)
stagelink_warnings(mirovane-stagelink_scanner)
target_include_directories(mirovane-stagelink_scanner PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(mirovane-stagelink_scanner PRIVATE stagelink_saferead stagelink_juce)
set_target_properties(mirovane-stagelink_scanner PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/module)
# It starts once per scanned file: load no shared library it does not use.
target_link_options(mirovane-stagelink_scanner PRIVATE -Wl,--as-needed)
# Building the module builds the program it starts.
add_dependencies(mirovane-stagelink mirovane-stagelink_scanner)
