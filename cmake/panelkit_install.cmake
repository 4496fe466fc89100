# panelkit_install.cmake: helpers for what `cmake --install` lays out besides binaries and
# libraries: gzipped manual pages, the programs' desktop entries and icons, and files that
# name the prefix they are installed to. Components: "programs" (the panelkit package) and
# "development" (libpanelkit-dev); packaging/CMakeLists.txt has the rest.

# The date on the manual pages and the changelog: today, or SOURCE_DATE_EPOCH when set.
string(TIMESTAMP PANELKIT_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP PANELKIT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
find_program(PANELKIT_GZIP gzip REQUIRED)

# panelkit_gzip(FILE TARGET): FILE.gz made at build time by TARGET (in ALL), reproducibly
# (no name, no time stamp: gzip -n), as Debian wants documentation compressed.
function(panelkit_gzip file target)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${PANELKIT_GZIP} -9nkf ${file}
    DEPENDS ${file}
    COMMENT "Compressing ${file}")
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()

# panelkit_man_page(NAME SECTION COMPONENT): docs/man/NAME.SECTION.in with the version and
# date filled in, gzipped, installed in MANDIR/manSECTION.
function(panelkit_man_page name section component)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.${section})
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${name}.${section}.in ${page} @ONLY)
  panelkit_gzip(${page} man_${name}_${section})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endfunction()

# panelkit_install_with_prefix(TEMPLATE DESTINATION COMPONENT [PROGRAM]): a file that names
# absolute paths. TEMPLATE is configured now with the project's variables and again at
# install time with PANELKIT_PREFIX, the prefix installed to, so that `cmake --install
# --prefix DIR` and the packages both get their own paths. PROGRAM: installed executable.
function(panelkit_install_with_prefix template destination component)
  get_filename_component(name ${template} NAME_WLE) # without .in
  set(stage ${PROJECT_BINARY_DIR}/prefixed)
  set(PANELKIT_PREFIX "@PANELKIT_PREFIX@") # kept for the second pass
  configure_file(${template} ${stage}/${name}.in @ONLY)
  set(permissions "")
  if(ARGV3 STREQUAL "PROGRAM")
    set(permissions "PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE")
  endif()
  install(CODE "
    set(PANELKIT_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${stage}/${name}.in\" \"${stage}/${name}\" @ONLY)
    file(INSTALL \"${stage}/${name}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" ${permissions})"
    COMPONENT ${component})
endfunction()

# panelkit_install_program_files(NAME): a window program's manual page, desktop entry and
# icon (drawn at build time by panelkit_program_icon). A missing page or entry stops the
# configuration, naming the file to write.
function(panelkit_install_program_files name)
  set(page docs/man/${name}.1.in)
  set(entry packaging/panelkit-${name}.desktop.in)
  foreach(file IN ITEMS ${page} ${entry})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${file})
      message(FATAL_ERROR "${name}: ${file} is missing: every program installs a manual page "
                          "(docs/man/NAME.1.in) and a desktop entry "
                          "(packaging/panelkit-NAME.desktop.in, StartupWMClass=panelkit-NAME); "
                          "see widgetdemo's")
    endif()
  endforeach()
  panelkit_man_page(${name} 1 programs)
  panelkit_install_with_prefix(${PROJECT_SOURCE_DIR}/packaging/panelkit-${name}.desktop.in
                               ${CMAKE_INSTALL_DATADIR}/applications programs)
  install(FILES ${PROJECT_BINARY_DIR}/icons/${name}/${name}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
          RENAME panelkit-${name}.png COMPONENT programs)
endfunction()
