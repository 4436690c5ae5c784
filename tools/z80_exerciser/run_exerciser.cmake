# Runs one exerciser program named by NAME from the folder in the
# environment variable Z80_EXERCISER_DIR; prints "skipped:" when it is absent.
set(dir "$ENV{Z80_EXERCISER_DIR}")
if(dir STREQUAL "" OR NOT EXISTS "${dir}/${NAME}")
  message("skipped: Z80_EXERCISER_DIR does not name a folder holding ${NAME}")
  return()
endif()
execute_process(COMMAND "${TOOL}" "${dir}/${NAME}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0 OR out MATCHES "ERROR" OR NOT out MATCHES "Tests complete")
  message(FATAL_ERROR "${NAME}: the exerciser reported errors or did not finish")
endif()
