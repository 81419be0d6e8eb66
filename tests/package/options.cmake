# The optional parts of a top-level configure: without their tools they default to off and say
# why, and asked for without their tools they stop the configure naming the option.
# Variables: SOURCE_DIR, WORK_DIR, MPI_C_COMPILER, MPI_CXX_COMPILER.
include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(no_tools -DMPI_C_COMPILER=${MPI_C_COMPILER} -DMPI_CXX_COMPILER=${MPI_CXX_COMPILER}
             -DX2F_FORTRAN=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
             -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Doxygen=ON)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/defaults ${no_tools}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a configure without GoogleTest, Benchmark and Doxygen failed:\n${err}")
endif()
foreach(option X2F_BUILD_TESTS X2F_BUILD_BENCH X2F_BUILD_DOCS)
  if(NOT out MATCHES "x2f: ${option} is OFF: [^\n]+ was not found")
    message(FATAL_ERROR "the configure did not say why ${option} is off:\n${out}")
  endif()
endforeach()

foreach(option X2F_BUILD_TESTS X2F_BUILD_BENCH X2F_BUILD_DOCS)
  expect_failure("${option}=ON without its tool" "${option} is ON but .* -D${option}=OFF"
                 ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${option} ${no_tools}
                 -D${option}=ON)
endforeach()
