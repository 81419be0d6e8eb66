# The optional parts of the build. Each defaults to on in a top-level build when the tools it
# needs are found, and to off otherwise; turning one on without its tools stops the configure
# with a message that names the option.

# x2f_optional_part(<option> <description> <found> <what is missing>)
function(x2f_optional_part option description found missing)
  if(PROJECT_IS_TOP_LEVEL AND found)
    set(default ON)
  else()
    set(default OFF)
  endif()
  option(${option} "${description}" ${default})
  if(${option} AND NOT found)
    message(FATAL_ERROR "${option} is ON but ${missing}; install it or configure with "
                        "-D${option}=OFF")
  endif()
  if(PROJECT_IS_TOP_LEVEL AND NOT found)
    message(STATUS "x2f: ${option} is OFF: ${missing}")
  endif()
endfunction()

if(PROJECT_IS_TOP_LEVEL)
  find_package(GTest QUIET)
  find_package(benchmark QUIET)
  find_package(Doxygen QUIET)
endif()

x2f_optional_part(X2F_BUILD_TESTS "Build the test suite (needs GoogleTest)" "${GTest_FOUND}"
                  "GoogleTest was not found (Debian: libgtest-dev)")
x2f_optional_part(X2F_BUILD_BENCH "Build the benchmarks (needs Google Benchmark)"
                  "${benchmark_FOUND}" "Google Benchmark was not found (Debian: libbenchmark-dev)")
# The examples need only what the library needs.
x2f_optional_part(X2F_BUILD_EXAMPLES "Build the examples" ON "")
find_package(CLI11 QUIET CONFIG)
x2f_optional_part(X2F_BUILD_FARM "Build and install the x2f-farm command (needs CLI11)"
                  "${CLI11_FOUND}" "CLI11 was not found (Debian: libcli11-dev)")
x2f_optional_part(X2F_BUILD_DOCS "Add the docs target: the API reference (needs Doxygen)"
                  "${DOXYGEN_FOUND}" "Doxygen was not found (Debian: doxygen)")
option(X2F_FORTRAN "Build the Fortran interface module when a Fortran MPI compiler is found" ON)
