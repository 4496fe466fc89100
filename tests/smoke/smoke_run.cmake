# Starts PROGRAM through REPLAY with no keys in a fresh WORK directory holding an empty
# contact file, and expects the program to be waiting for a key (status 3).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/abook.csv "")
execute_process(COMMAND ${REPLAY} --keys "" --screenshot ${WORK}/first.png ${PROGRAM}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 3)
  message(FATAL_ERROR "${PROGRAM} ended with status ${status} before its first key")
endif()
if(NOT EXISTS ${WORK}/first.png)
  message(FATAL_ERROR "${PROGRAM}: no screenshot written")
endif()
