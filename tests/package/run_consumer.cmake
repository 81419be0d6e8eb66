# Uses the installed package the ways a new user would, and fails at the first step that does
# not work. Modes:
#   MODE=install   installs the enclosing build (BUILD_DIR) into a fresh prefix;
#   MODE=build     configures SOURCE_DIR as a library-only build with SHARED and the install
#                  folders below (not the defaults), builds and installs it.
# Then: checks what was installed (headers, library and soname, CMake and pkg-config files,
# commands, Fortran source, examples), that a version of the next major number is refused,
# builds the installed examples folder (C, C++, Fortran) with CMake, a C-only, a C++-only and
# a Fortran-only CMake project, and the examples with the MPI wrappers and pkg-config alone, runs
# every program on 2 processes, summarises a statistics run with the installed command and runs
# the installed x2f-farm on a small table.
# Variables: MODE, BUILD_DIR or SOURCE_DIR, WORK_DIR, CONSUMER_DIR, VERSION, SHARED, LIBDIR,
# INCLUDEDIR, BINDIR, DOCDIR, WITH_FORTRAN, WITH_FARM, SANITIZE, MPI_C_COMPILER,
# MPI_CXX_COMPILER, MPI_Fortran_COMPILER, LAUNCHER (words joined by "|").
include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
if(MODE STREQUAL "build")
  set(lib_args -DBUILD_SHARED_LIBS=${SHARED} -DCMAKE_INSTALL_LIBDIR=${LIBDIR}
               -DCMAKE_INSTALL_INCLUDEDIR=${INCLUDEDIR} -DCMAKE_INSTALL_BINDIR=${BINDIR}
               -DCMAKE_INSTALL_DOCDIR=${DOCDIR} -DX2F_BUILD_TESTS=OFF -DX2F_BUILD_BENCH=OFF
               -DX2F_BUILD_EXAMPLES=OFF -DX2F_BUILD_DOCS=OFF -DX2F_SANITIZE=${SANITIZE}
               -DX2F_FORTRAN=${WITH_FORTRAN} -DX2F_BUILD_FARM=${WITH_FARM} ${mpi_args})
  run_step("configure the library" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/library
           ${lib_args})
  run_step("build the library" ${CMAKE_COMMAND} --build ${WORK_DIR}/library --parallel 2)
  set(BUILD_DIR ${WORK_DIR}/library)
endif()
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

check_installed_files()
check_version_refused()
build_and_run_examples()
build_single_language(C consumer_c)
build_single_language(CXX consumer_cxx)
if(WITH_FORTRAN)
  build_single_language(Fortran consumer_fortran)
endif()
link_with_pkg_config()
summarise_with_command()
if(WITH_FARM)
  farm_with_command()
endif()
