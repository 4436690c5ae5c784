# Runs the exerciser program NAME from the folder DIR with the harness TOOL.
# Prints "skipped:" when the program is absent; fails when the harness fails,
# when a group prints ERROR or when the run does not reach "Tests complete".
if(NOT EXISTS "${DIR}/${NAME}")
  message("skipped: ${DIR}/${NAME} is absent")
  return()
endif()
execute_process(COMMAND "${TOOL}" "${DIR}/${NAME}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message("${out}")
if(out MATCHES "ERROR")
  message(FATAL_ERROR "${NAME}: a group printed ERROR")
elseif(NOT out MATCHES "Tests complete")
  message(FATAL_ERROR "${NAME}: the run did not reach \"Tests complete\"")
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME}: the harness failed (${rc})")
endif()
