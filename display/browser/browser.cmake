# browser.cmake: the browser backend (Emscripten) and the static site of the programs' pages.
# Included by display/CMakeLists.txt when PANELKIT_BACKEND is browser.
set(PANELKIT_SITE_DIR ${CMAKE_BINARY_DIR}/site CACHE INTERNAL "The browser pages")
set(PANELKIT_BROWSER_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(panelkit_display_browser STATIC
  $<TARGET_OBJECTS:panelkit_display_core> browser.cpp)
target_link_libraries(panelkit_display_browser PUBLIC panelkit_display_api)
panelkit_warnings(panelkit_display_browser)
add_library(panelkit::display_browser ALIAS panelkit_display_browser)

# Each program is a module made by createPanelkitProgram(), started by page.js with its
# working directory in memory, loaded from and kept in IndexedDB by page.js itself. PollKey
# and fsync sleep in the browser through Asyncify; exceptions (the fatal path, ProgramStop) unwind through the program and need
# -fexceptions here as at compile time.
# Asyncify instruments every function that might be on the stack when the program sleeps,
# which includes every function with a call through a pointer (RunProgram's call of the
# program is one). asyncify_remove.txt lists the C++ library's strings, the C library's
# formatting and the exception machinery, full of such calls but never below a sleep.
# The pages' code is built for size (-Oz): it is downloaded and compiled at every cold load.
target_link_options(panelkit_display_browser INTERFACE
  -fexceptions
  -sASYNCIFY
  "-sASYNCIFY_IMPORTS=[\"panelkit_wait_for_key\",\"panelkit_sync_files\"]"
  "-sASYNCIFY_REMOVE=@${PANELKIT_BROWSER_DIR}/asyncify_remove.txt"
  -sASYNCIFY_STACK_SIZE=65536
  -Oz
  -Wl,--wrap=flock
  -sMODULARIZE=1
  -sEXPORT_NAME=createPanelkitProgram
  -sINVOKE_RUN=0
  "-sEXPORTED_FUNCTIONS=[\"_main\",\"_malloc\"]"
  "-sEXPORTED_RUNTIME_METHODS=[\"ccall\",\"FS\"]"
  -sFORCE_FILESYSTEM=1
  -sALLOW_MEMORY_GROWTH=1
  -sENVIRONMENT=web
  "--js-library=${PANELKIT_BROWSER_DIR}/library.js")
set_property(TARGET panelkit_display_browser APPEND PROPERTY INTERFACE_LINK_DEPENDS
  ${PANELKIT_BROWSER_DIR}/library.js ${PANELKIT_BROWSER_DIR}/asyncify_remove.txt)

file(MAKE_DIRECTORY ${PANELKIT_SITE_DIR})
configure_file(${PANELKIT_BROWSER_DIR}/page.js ${PANELKIT_SITE_DIR}/page.js COPYONLY)

# panelkit_browser_page(TARGET PROGRAM): TARGET's .js and .wasm go into the site beside
# PROGRAM.html, made from the page template.
function(panelkit_browser_page target program)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${program} SUFFIX ".js"
                        RUNTIME_OUTPUT_DIRECTORY ${PANELKIT_SITE_DIR})
  # The linker runs Emscripten's JavaScript tools, which need Debian's node modules (acorn)
  # when the machine's node is not Debian's: a plain cmake --build then links too.
  if(IS_DIRECTORY /usr/share/nodejs)
    set_target_properties(${target} PROPERTIES CXX_LINKER_LAUNCHER
                          "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")
  endif()
  set(PANELKIT_PROGRAM ${program})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/page.html.in ${PANELKIT_SITE_DIR}/${program}.html @ONLY)
endfunction()

# panelkit_browser_index(PROGRAM...): the site's index.html, linking the programs' pages.
function(panelkit_browser_index)
  set(PANELKIT_PROGRAM_LINKS "")
  foreach(program ${ARGN})
    string(APPEND PANELKIT_PROGRAM_LINKS
           "  <li><a href=\"${program}.html\">${program}</a></li>\n")
  endforeach()
  string(REGEX REPLACE "\n$" "" PANELKIT_PROGRAM_LINKS "${PANELKIT_PROGRAM_LINKS}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/index.html.in ${PANELKIT_SITE_DIR}/index.html @ONLY)
endfunction()
