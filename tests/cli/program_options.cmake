# Runs one installed-style program binary with its conventional options, with no display
# in reach, and checks statuses and outputs: --help and --version exit 0 on standard output
# and open no window (the window would fail here, with status 1); an unknown option or a
# stray argument exits 2 with the usage line on standard error.
# -DPROGRAM=binary -DNAME=name -DVERSION=x.y.z [-DDIRECTORY=ON] -DWORK=scratch dir
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Expect(ARGS arg... STATUS n [OUT regex] [ERR regex]): no OUT or ERR means that stream
# must stay empty.
function(Expect)
  cmake_parse_arguments(E "" "STATUS;OUT;ERR" "ARGS" ${ARGN})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            SDL_VIDEODRIVER=x11 ${PROGRAM} ${E_ARGS}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 20)
  set(what "${NAME} ${E_ARGS}")
  if(NOT got STREQUAL E_STATUS)
    message(FATAL_ERROR "${what}: status ${got}, expected ${E_STATUS}\nout: ${out}\nerr: ${err}")
  endif()
  foreach(stream out err)
    string(TOUPPER ${stream} key)
    if(NOT DEFINED E_${key})
      if(NOT "${${stream}}" STREQUAL "")
        message(FATAL_ERROR "${what}: unexpected standard ${stream}put: ${${stream}}")
      endif()
    elseif(NOT "${${stream}}" MATCHES "${E_${key}}")
      message(FATAL_ERROR "${what}: standard ${stream}put does not match ${E_${key}}: ${${stream}}")
    endif()
  endforeach()
endfunction()

set(usage "^usage: ${NAME}")
Expect(ARGS --help STATUS 0 OUT "${usage}.*Options:.*--version.*Exit status:")
Expect(ARGS -h STATUS 0 OUT "${usage}")
Expect(ARGS --version STATUS 0 OUT "^${NAME} ${VERSION}\n$")
Expect(ARGS --bogus STATUS 2 ERR "^${NAME}: unknown option '--bogus'\nusage: ${NAME}")
Expect(ARGS -x STATUS 2 ERR "unknown option '-x'\nusage: ${NAME}")
if(NAME STREQUAL "panelkit-replay")
  Expect(ARGS addressbook widgetdemo STATUS 2 ERR "usage: ${NAME}")
else()
  Expect(ARGS stray STATUS 2 ERR "^${NAME}: unexpected argument 'stray'\nusage: ${NAME}")
endif()
if(DIRECTORY)
  Expect(ARGS -C STATUS 2 ERR "option -C needs a directory\nusage: ${NAME}")
  Expect(ARGS -C missing STATUS 1
         ERR "^${NAME}: cannot work in missing: No such file or directory\n$")
  Expect(ARGS -C . stray STATUS 2 ERR "unexpected argument 'stray'")
  Expect(ARGS -C . --version STATUS 0 OUT "^${NAME} ${VERSION}\n$")
else()
  Expect(ARGS -C . STATUS 2 ERR "unknown option '-C'")
endif()
