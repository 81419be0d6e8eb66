# The MPI-family guard, both ways: the package accepts a project of its own MPI family and
# refuses one of the other family at configure time, in a C, a C++ and a Fortran project, with
# a message that names both; X2F_IGNORE_MPI_FAMILY overrides it; and its headers refuse to
# compile beside the other family's mpi.h (the pkg-config route, which has no configure step).
# Variables: those of run_consumer.cmake (MODE install) and FAMILY, OTHER_FAMILY,
# OTHER_MPI_C_COMPILER, OTHER_MPI_CXX_COMPILER, OTHER_MPI_Fortran_COMPILER.
if(NOT OTHER_MPI_C_COMPILER OR NOT OTHER_MPI_CXX_COMPILER)
  message("x2f-test-skipped: no compiler wrappers of an MPI of the other family")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

configure_single_language(C ${WORK_DIR}/same ${mpi_args})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a project of the package's own MPI was refused (${rc}):\n${out}")
endif()

set(refusal "x2f was built with ${FAMILY} .* but this project found ${OTHER_FAMILY} ")
set(other_c -DMPI_C_COMPILER=${OTHER_MPI_C_COMPILER})
set(other_cxx -DMPI_CXX_COMPILER=${OTHER_MPI_CXX_COMPILER})
foreach(lang C CXX)
  configure_single_language(${lang} ${WORK_DIR}/other_${lang} ${other_c} ${other_cxx})
  if(rc EQUAL 0 OR NOT out MATCHES "${refusal}\\(.*\\) through MPI_${lang}_COMPILER=")
    message(FATAL_ERROR "a ${lang} project of ${OTHER_FAMILY} was not refused (${rc}):\n${out}")
  endif()
  message(STATUS "${lang} project of ${OTHER_FAMILY}: refused")
endforeach()
if(WITH_FORTRAN AND OTHER_MPI_Fortran_COMPILER)
  configure_single_language(Fortran ${WORK_DIR}/other_Fortran
                            -DMPI_Fortran_COMPILER=${OTHER_MPI_Fortran_COMPILER})
  if(rc EQUAL 0 OR NOT out MATCHES "${refusal}.* through MPI_Fortran_COMPILER=")
    message(FATAL_ERROR "a Fortran project of ${OTHER_FAMILY} was not refused (${rc}):\n${out}")
  endif()
  message(STATUS "Fortran project of ${OTHER_FAMILY}: refused")
endif()

configure_single_language(C ${WORK_DIR}/ignored ${other_c} -DX2F_IGNORE_MPI_FAMILY=ON)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "X2F_IGNORE_MPI_FAMILY did not skip the check (${rc}):\n${out}")
endif()

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
pkg_config(cflags --cflags x2f)
# The message names the wrappers of the library's family, never the program's.
if(FAMILY STREQUAL "MPICH")
  set(own_suffix mpich)
else()
  set(own_suffix openmpi)
endif()
expect_failure("compiling against the other family's mpi.h"
               "x2f was built with ${FAMILY} but this program includes the mpi.h of ${OTHER_FAMILY}: compile with the ${FAMILY} wrappers \\(mpicc\\.${own_suffix}, mpic(xx|\\+\\+)\\.${own_suffix}\\)"
               ${OTHER_MPI_C_COMPILER} -c ${prefix}/${DOCDIR}/examples/c_example.c
               -o ${WORK_DIR}/c_example.o ${cflags})
