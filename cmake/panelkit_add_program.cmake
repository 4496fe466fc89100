# panelkit_add_program.cmake: one function that turns a program's folder into its targets.
# Called from <name>/CMakeLists.txt for each name in PANELKIT_PROGRAMS (cmake/programs.cmake).

# panelkit_program_icon(TARGET PROGRAM): the program's icon, drawn with the toolkit by its
# ICON function in panelkit-icons (tools/program_icons.cpp) at build time, as
# icons/PROGRAM/PROGRAM.png and as program_icon.h, the colour indices that TARGET's main
# gives its window. A backend not
# native to the building machine cannot run the tool: its programs get no icon (size 0).
function(panelkit_program_icon target program)
  set(dir ${PROJECT_BINARY_DIR}/icons/${program})
  if(PANELKIT_NATIVE)
    add_custom_command(OUTPUT ${dir}/program_icon.h ${dir}/${program}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND panelkit-icons ${program} ${dir}/${program}.png ${dir}/program_icon.h
      DEPENDS panelkit-icons
      COMMENT "Drawing the icon of ${program}")
    target_sources(${target} PRIVATE ${dir}/program_icon.h)
  else()
    string(CONCAT content
           "// No icon: the build cannot run panelkit-icons for this backend.\n#pragma once\n\n"
           "#include <cstdint>\n\nnamespace programicon {\n\nconstexpr int kSize = 0;\n"
           "constexpr const std::uint8_t* kPixels = nullptr;\n\n} // namespace programicon\n")
    file(CONFIGURE OUTPUT ${dir}/program_icon.h CONTENT "${content}" @ONLY)
  endif()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# panelkit_add_program(NAME ENTRY FUNCTION ICON FUNCTION SOURCES FILE...)
# The folder holds <NAME>.h, declaring the ENTRY function (int FUNCTION(), the whole program)
# and the ICON function (void FUNCTION(), drawing its 64x64 icon at the screen's top left),
# and main.cpp; SOURCES include the icon's. A window build also needs the program's manual
# page docs/man/<NAME>.1.in and desktop entry packaging/panelkit-<NAME>.desktop.in: configure
# names what is missing. Makes:
#   <NAME>_lib        the program library (SOURCES), linked by the binary, tests and replay
#   <NAME>            the binary: main.cpp on the PANELKIT_BACKEND backend, installed (for
#                     the browser: the page <NAME>.html with <NAME>.js and .wasm in the site)
#                     and, for the window backend, its manual page docs/man/<NAME>.1.in,
#                     desktop entry packaging/panelkit-<NAME>.desktop.in and icon
#   smoke_<NAME>      the smoke test (with the tests): started headless, waiting for a key
#   icons/<NAME>/     its icon (panelkit_program_icon)
# and records the ENTRY and ICON functions for the tables of panelkit-replay and panelkit-icons
# (tools/CMakeLists.txt).
function(panelkit_add_program name)
  cmake_parse_arguments(ARG "" "ENTRY;ICON" "SOURCES" ${ARGN})
  if(NOT ARG_ENTRY OR NOT ARG_ICON OR NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "panelkit_add_program(${name}): give ENTRY FUNCTION ICON FUNCTION "
                        "SOURCES FILE... (ICON: the function that draws its icon)")
  endif()
  if(NOT name IN_LIST PANELKIT_PROGRAMS)
    message(FATAL_ERROR "panelkit_add_program(${name}): ${name} is not in PANELKIT_PROGRAMS")
  endif()

  add_library(${name}_lib STATIC ${ARG_SOURCES} ${name}.h)
  target_include_directories(${name}_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_lib PUBLIC panelkit)
  panelkit_warnings(${name}_lib)

  if(PANELKIT_BACKEND STREQUAL "browser")
    # The page starts the program without a command line: its main is the run alone, so that
    # the page leaves out main.cpp and all that only it calls (the options and their streams,
    # the address book's subcommands).
    set(page_main ${PROJECT_BINARY_DIR}/page_main/${name}.cpp)
    file(CONFIGURE OUTPUT ${page_main} CONTENT
         "// ${name}'s main in its page (made by panelkit_add_program): the run, no command line.\n#include \"${name}.h\"\n#include \"display.h\"\n\nint main() {\n    return display::RunProgram(\"${name}\", ${ARG_ENTRY});\n}\n")
    add_executable(${name} ${page_main})
    target_link_libraries(${name} PRIVATE ${name}_lib panelkit_display_${PANELKIT_BACKEND})
    panelkit_warnings(${name})
    panelkit_browser_page(${name} ${name}) # <NAME>.html, .js and .wasm in the site
  else()
    add_executable(${name} main.cpp)
    target_link_libraries(${name} PRIVATE panelkit_cli panelkit_program_main ${name}_lib
                          panelkit_display_${PANELKIT_BACKEND})
    panelkit_warnings(${name})
    panelkit_program_icon(${name} ${name})
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    if(PANELKIT_BACKEND STREQUAL "window")
      panelkit_install_program_files(${name})
    endif()
  endif()

  if(PANELKIT_BUILD_TESTS)
    set(work ${PROJECT_BINARY_DIR}/tests/smoke/work/${name})
    add_test(NAME smoke_${name}
             COMMAND ${CMAKE_COMMAND} -DREPLAY=$<TARGET_FILE:panelkit-replay> -DPROGRAM=${name}
                     -DWORK=${work} -P ${PROJECT_SOURCE_DIR}/tests/smoke/smoke_run.cmake)
    set_tests_properties(smoke_${name} PROPERTIES LABELS smoke)
  endif()

  set_property(GLOBAL PROPERTY PANELKIT_ENTRY_${name} ${ARG_ENTRY})
  set_property(GLOBAL PROPERTY PANELKIT_ICON_${name} ${ARG_ICON})
endfunction()
