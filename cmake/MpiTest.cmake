# Registration of the tests: every MPI test is one call that names what to run, the process
# counts, the labels and the time limit, and gets one CTest entry per process count, named
# <name>.<n>procs, run through the launcher and bounded by a TIMEOUT. Jobs of at most
# X2F_QUICK_NPROCS processes, and the serial tests, also carry the label `quick` (ctest -L quick)
# unless they carry one of X2F_SLOW_LABELS (pip: the Python package built and installed by pip).
find_package(GTest REQUIRED)

string(FIND "${MPI_CXX_LIBRARY_VERSION_STRING}" "Open MPI" _x2f_ompi_pos)
get_filename_component(_x2f_mpiexec_name "${MPIEXEC_EXECUTABLE}" NAME)
if(_x2f_ompi_pos GREATER -1 OR _x2f_mpiexec_name MATCHES "openmpi")
  set(X2F_MPI_IS_OPENMPI ON)
  set(X2F_MPIEXEC_EXTRA --oversubscribe)
  # Open MPI refuses root without these; shared-memory copies need ptrace rights that
  # containers often withhold.
  set(X2F_MPI_TEST_ENV OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
                       OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_rmaps_base_oversubscribe=1)
else()
  set(X2F_MPI_IS_OPENMPI OFF)
  set(X2F_MPIEXEC_EXTRA)
  set(X2F_MPI_TEST_ENV)
endif()
if(X2F_SANITIZE)
  list(APPEND X2F_MPI_TEST_ENV
       "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
       "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
       "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
       # hwloc's PCI plugin leaks at start-up and is unloaded before the leak report, so no
       # suppression can name it.
       "HWLOC_PLUGINS_BLACKLIST=hwloc_pci")
endif()

set(X2F_QUICK_NPROCS 2)
set(X2F_SLOW_LABELS heavy memcheck bench pip)
# The keywords of the registration calls below.
set(_x2f_test_options OWN_FOLDER)
set(_x2f_test_values TIMEOUT TARGET)
set(_x2f_test_lists NPROCS ARGS LABELS SOURCES LIBS)

# The launcher command line for n processes, as a list.
function(x2f_mpiexec_command out n)
  set(${out} ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} ${n} ${X2F_MPIEXEC_EXTRA}
             ${MPIEXEC_PREFLAGS} PARENT_SCOPE)
endfunction()

# The labels of a test of n processes (0 for a serial test) registered with `labels`.
function(_x2f_test_labels out n labels)
  set(all ${labels})
  if(n LESS_EQUAL X2F_QUICK_NPROCS)
    set(slow OFF)
    foreach(label IN LISTS labels)
      if(label IN_LIST X2F_SLOW_LABELS)
        set(slow ON)
      endif()
    endforeach()
    if(NOT slow)
      list(APPEND all quick)
    endif()
  endif()
  set(${out} "${all}" PARENT_SCOPE)
endfunction()

# Registers <name>.<n>procs for every n of NPROCS, running the command that `kind` builds: the
# target under the launcher (a GoogleTest program when kind is gtest), or a script given the
# process count and the launcher words. OWN_FOLDER runs each entry in a folder of its own, for
# jobs whose processes write files named by rank.
function(_x2f_register_mpi_tests kind name what)
  cmake_parse_arguments(ARG "${_x2f_test_options}" "${_x2f_test_values}" "${_x2f_test_lists}"
                        ${ARGN})
  if(NOT ARG_NPROCS)
    message(FATAL_ERROR "MPI test ${name}: no NPROCS")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  foreach(n IN LISTS ARG_NPROCS)
    set(test ${name}.${n}procs)
    x2f_mpiexec_command(launcher ${n})
    if(kind STREQUAL "script")
      set(command bash ${what} ${n} ${launcher} -- ${ARG_ARGS})
    else()
      set(command ${launcher} $<TARGET_FILE:${what}> ${MPIEXEC_POSTFLAGS} ${ARG_ARGS})
    endif()
    add_test(NAME ${test} COMMAND ${command})
    _x2f_test_labels(labels ${n} "mpi;${ARG_LABELS}")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${n}
                         ENVIRONMENT "${X2F_MPI_TEST_ENV}" LABELS "${labels}")
    if(kind STREQUAL "gtest")
      # A stop skips the report: only the report proves that the tests ran.
      set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "\\[  PASSED  \\]"
                                              FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    endif()
    if(ARG_OWN_FOLDER)
      set(folder ${CMAKE_CURRENT_BINARY_DIR}/${test})
      file(MAKE_DIRECTORY ${folder})
      set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY ${folder})
    endif()
  endforeach()
endfunction()

# x2f_add_mpi_gtest(<name> TARGET <target> SOURCES ... [LIBS ...] NPROCS n... [TIMEOUT s]
#                   [LABELS ...] [ARGS ...] [OWN_FOLDER]):
# builds a GoogleTest program whose tests run on every rank of a job, and registers it.
function(x2f_add_mpi_gtest name)
  cmake_parse_arguments(ARG "${_x2f_test_options}" "${_x2f_test_values}" "${_x2f_test_lists}"
                        ${ARGN})
  add_executable(${ARG_TARGET} ${ARG_SOURCES})
  target_link_libraries(${ARG_TARGET} PRIVATE x2f_mpi_gtest_main ${ARG_LIBS} x2f_warnings)
  _x2f_register_mpi_tests(gtest ${name} ${ARG_TARGET} ${ARGN})
endfunction()

# x2f_add_mpi_test(<name> <target> NPROCS n... [TIMEOUT s] [ARGS ...] [LABELS ...] [OWN_FOLDER])
function(x2f_add_mpi_test name target)
  _x2f_register_mpi_tests(target ${name} ${target} ${ARGN})
endfunction()

# x2f_add_mpi_script_test(<name> <script> NPROCS n... [TIMEOUT s] [ARGS ...] [LABELS ...]):
# runs `bash <script> <n> <launcher...> -- ARGS` so the script can launch jobs itself and check
# each process's own output and exit status rather than the launcher's.
function(x2f_add_mpi_script_test name script)
  _x2f_register_mpi_tests(script ${name} ${script} ${ARGN})
endfunction()

# x2f_add_serial_test(<name> COMMAND ... [TIMEOUT s] [LABELS ...]): a test of one process that
# starts no job.
function(x2f_add_serial_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  _x2f_test_labels(labels 0 "${ARG_LABELS}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${X2F_MPI_TEST_ENV}"
                                          LABELS "${labels}")
endfunction()
