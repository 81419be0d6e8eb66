# Registration of tests that run as MPI jobs: one CTest entry per process count,
# named <name>.<n>procs, each bounded by a TIMEOUT.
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

# The launcher command line for n processes, as a list.
function(x2f_mpiexec_command out n)
  set(${out} ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} ${n} ${X2F_MPIEXEC_EXTRA}
             ${MPIEXEC_PREFLAGS} PARENT_SCOPE)
endfunction()

# Registers <name>.<n>procs for every n of NPROCS, running the command that `kind` builds:
# the target under the launcher, or a script given the process count and the launcher words.
function(_x2f_register_mpi_tests kind name what)
  cmake_parse_arguments(ARG "" "TIMEOUT" "NPROCS;ARGS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  foreach(n IN LISTS ARG_NPROCS)
    x2f_mpiexec_command(launcher ${n})
    if(kind STREQUAL "target")
      set(command ${launcher} $<TARGET_FILE:${what}> ${MPIEXEC_POSTFLAGS} ${ARG_ARGS})
    else()
      set(command bash ${what} ${n} ${launcher} -- ${ARG_ARGS})
    endif()
    add_test(NAME ${name}.${n}procs COMMAND ${command})
    set_tests_properties(${name}.${n}procs PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                         ENVIRONMENT "${X2F_MPI_TEST_ENV}" LABELS "mpi;${ARG_LABELS}")
    if(kind STREQUAL "target")
      get_target_property(is_gtest ${what} X2F_GTEST)
      if(is_gtest)
        # A stop ends a process with status 0: only the report proves that the tests ran.
        set_tests_properties(${name}.${n}procs PROPERTIES
                             PASS_REGULAR_EXPRESSION "\\[  PASSED  \\]"
                             FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
      endif()
    endif()
  endforeach()
endfunction()

# x2f_add_mpi_test(<name> <target> NPROCS 1 2 3 [TIMEOUT s] [ARGS ...] [LABELS ...])
function(x2f_add_mpi_test name target)
  _x2f_register_mpi_tests(target ${name} ${target} ${ARGN})
endfunction()

# x2f_add_mpi_script_test(<name> <script> NPROCS ... [TIMEOUT s] [ARGS ...] [LABELS ...]):
# runs `bash <script> <n> <launcher...> -- ARGS` so the script can launch jobs itself and check
# each process's own output and exit status rather than the launcher's.
function(x2f_add_mpi_script_test name script)
  _x2f_register_mpi_tests(script ${name} ${script} ${ARGN})
endfunction()

# A GoogleTest program whose tests run on every rank of a job.
function(x2f_add_mpi_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE x2f_mpi_gtest_main ${ARG_LIBS} x2f_warnings)
  set_target_properties(${target} PROPERTIES X2F_GTEST ON)
endfunction()
