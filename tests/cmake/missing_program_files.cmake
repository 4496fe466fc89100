# missing_program_files.cmake: a program added to the list without one of the files it needs
# stops the configuration with a message that names the file; run as a script:
# cmake -DSOURCE=<project source dir> -DWORK=<scratch dir> -P missing_program_files.cmake
# Each case runs in a cmake -P of its own, calling the helper as a program's CMakeLists would.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Expect(NAME CODE MESSAGE): CODE run after the helpers are loaded stops with MESSAGE.
function(Expect name code message)
  file(WRITE ${WORK}/${name}.cmake "
cmake_minimum_required(VERSION 3.25)
set(PROJECT_SOURCE_DIR \"${SOURCE}\")
set(PROJECT_BINARY_DIR \"${WORK}/build\")
set(CMAKE_INSTALL_MANDIR share/man)
set(CMAKE_INSTALL_DATADIR share)
set(PANELKIT_PROGRAMS addressbook appletpage widgetdemo newprogram)
include(\"${SOURCE}/cmake/panelkit_install.cmake\")
include(\"${SOURCE}/cmake/panelkit_add_program.cmake\")
${code}
message(FATAL_ERROR \"went on without stopping\")
")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK}/${name}.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " err "${err}")
  if(status EQUAL 0 OR NOT err MATCHES "${message}")
    message(FATAL_ERROR "${name}: status ${status}, expected a stop saying '${message}': ${err}")
  endif()
  message(STATUS "${name}: stops, saying ${message}")
endfunction()

Expect(no_manual_page "panelkit_install_program_files(newprogram)"
       "newprogram: docs/man/newprogram.1.in is missing")
# panelkit-replay has a manual page but, being no window program, no desktop entry.
Expect(no_desktop_entry "panelkit_install_program_files(panelkit-replay)"
       "panelkit-replay: packaging/panelkit-panelkit-replay.desktop.in is missing")
Expect(no_icon_function "panelkit_add_program(newprogram ENTRY x::Run SOURCES a.cpp)"
       "newprogram.: give ENTRY FUNCTION ICON FUNCTION")
Expect(not_in_the_list "panelkit_add_program(other ENTRY x::Run ICON x::DrawIcon SOURCES a.cpp)"
       "other is not in PANELKIT_PROGRAMS")
