# programs.cmake: the one list of Panelkit's programs; each is a folder of the same name whose
# CMakeLists.txt calls panelkit_add_program. The scripts read it with `cmake -P programs.cmake`.
set(PANELKIT_PROGRAMS addressbook appletpage widgetdemo)

# Run as a script, it prints the list, one line, the names separated by spaces.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${PANELKIT_PROGRAMS})
endif()
