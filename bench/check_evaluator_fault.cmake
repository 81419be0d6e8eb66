# Runs the evaluator benchmark with one result spoilt and checks that its result check catches
# it: a non-zero exit and the message that names the column, and no record.
#   cmake "-DLAUNCHER=<mpiexec;-n;2>" -DBENCH=<exe> -P check_evaluator_fault.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${LAUNCHER} ${BENCH} --tiny --wrong-column
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a spoilt result went through: exit 0\n${out}${err}")
endif()
if(NOT err MATCHES "evaluator, repetition 0, process 0: column 1 row 3 is 1, the serial evaluation gives 0")
  message(FATAL_ERROR "no message for the spoilt result:\n${out}${err}")
endif()
if(out MATCHES "\"ratio\"")
  message(FATAL_ERROR "a record despite the spoilt result:\n${out}")
endif()
