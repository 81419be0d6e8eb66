# Installs the enclosing build into a fresh prefix, checks what was installed, builds the
# consumer project against it with the same MPI and runs its programs under the launcher.
# Variables: VERSION (of the project), BUILD_DIR, WORK_DIR, CONSUMER_DIR, EXAMPLES_DIR, WITH_FORTRAN, SANITIZE,
# MPI_CXX_COMPILER, MPI_C_COMPILER, MPI_Fortran_COMPILER, LAUNCHER (words joined by "|").

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok\n${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The public interface and nothing internal.
file(GLOB headers RELATIVE ${prefix}/include/x2f ${prefix}/include/x2f/*)
list(SORT headers)
set(expected plan.hpp x2f.h x2f.hpp)
if(WITH_FORTRAN)
  set(expected fortran plan.hpp x2f.h x2f.hpp)
endif()
if(NOT headers STREQUAL expected)
  message(FATAL_ERROR "installed include/x2f holds [${headers}], expected [${expected}]")
endif()
foreach(f lib/libx2f.a lib/cmake/x2f/x2fConfig.cmake lib/cmake/x2f/x2fConfigVersion.cmake
          lib/cmake/x2f/x2fTargets.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "${f} was not installed")
  endif()
endforeach()

set(config_args -DCMAKE_PREFIX_PATH=${prefix} -DX2F_EXAMPLES_DIR=${EXAMPLES_DIR}
                -DMPI_CXX_COMPILER=${MPI_CXX_COMPILER} -DMPI_C_COMPILER=${MPI_C_COMPILER}
                -DWITH_FORTRAN=${WITH_FORTRAN})
if(WITH_FORTRAN)
  list(APPEND config_args -DMPI_Fortran_COMPILER=${MPI_Fortran_COMPILER})
endif()
if(SANITIZE)
  list(APPEND config_args "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()

# The package reports its version, and a version of the next major number is refused.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
math(EXPR next_major "${major} + 1")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build-version
                        ${config_args} -DX2F_WANT_VERSION=${next_major}.0
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(rc EQUAL 0 OR NOT err MATCHES "version: ${version_pattern}")
  message(FATAL_ERROR "find_package(x2f ${next_major}.0) was not refused (${rc}):\n${err}")
endif()

run_step("configure" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build ${config_args})
run_step("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

string(REPLACE "|" ";" launcher "${LAUNCHER}")
set(programs consumer_cxx consumer_c)
if(WITH_FORTRAN)
  list(APPEND programs consumer_fortran)
endif()
foreach(p IN LISTS programs)
  run_step("run ${p}" ${launcher} ${WORK_DIR}/build/${p})
endforeach()
