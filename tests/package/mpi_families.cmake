# Configuring with the wrappers of two MPI families stops at configure time with the options
# that mend it; a configure given one wrapper derives the others of its family and says so.
# Both families' wrappers must be installed (else the test is skipped). Variables: SOURCE_DIR,
# WORK_DIR.
foreach(family mpich openmpi)
  foreach(lang_name mpicc mpicxx mpifort)
    find_program(_${lang_name}_${family} ${lang_name}.${family} NO_CACHE)
    if(NOT _${lang_name}_${family})
      message("x2f-test-skipped: no ${lang_name}.${family}")
      return()
    endif()
  endforeach()
endforeach()

set(_options -DX2F_BUILD_TESTS=OFF -DX2F_BUILD_BENCH=OFF -DX2F_BUILD_DOCS=OFF
             -DX2F_BUILD_EXAMPLES=OFF)

# configure(<name> <expected status: ok or refused> <pattern> <cmake args>...)
function(configure name expect pattern)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} ${_options} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
  set(status_right FALSE)
  if((expect STREQUAL "ok" AND rc EQUAL 0) OR (expect STREQUAL "refused" AND NOT rc EQUAL 0))
    set(status_right TRUE)
  endif()
  if(NOT status_right OR NOT said MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: expected ${expect} saying '${pattern}', got status ${rc}:\n"
                        "${out}\n${err}")
  endif()
  message(STATUS "${name}: ${expect} as expected")
  file(REMOVE_RECURSE ${dir})
endfunction()

set(_mixed "x2f: the MPI wrappers found are of more than one MPI family; one program cannot use both\\. ")
foreach(pair "mpich;openmpi;MPICH;Open MPI" "openmpi;mpich;Open MPI;MPICH")
  list(GET pair 0 own)
  list(GET pair 1 other)
  list(GET pair 2 own_family)
  list(GET pair 3 other_family)
  configure(c_of_${other} refused
            "${_mixed}MPI_CXX is ${own_family} \\(mpicxx\\.${own}\\) but MPI_C is ${other_family} \\(mpicc\\.${other}\\): pass -DMPI_C_COMPILER=mpicc\\.${own}"
            -DMPI_CXX_COMPILER=mpicxx.${own} -DMPI_C_COMPILER=mpicc.${other})
  configure(fortran_of_${other} refused
            "${_mixed}MPI_CXX is ${own_family} \\(mpicxx\\.${own}\\) but MPI_Fortran is ${other_family} \\(mpifort\\.${other}\\): pass -DMPI_Fortran_COMPILER=mpifort\\.${own}, or -DX2F_FORTRAN=OFF"
            -DMPI_CXX_COMPILER=mpicxx.${own} -DMPI_C_COMPILER=mpicc.${own}
            -DMPI_Fortran_COMPILER=mpifort.${other})
  configure(cxx_only_${own} ok
            "MPI_C_COMPILER not given: chose [^ ]*/mpicc\\.${own}, the C wrapper of the family of mpicxx\\.${own} .*x2f: MPI family ${own_family} "
            -DMPI_CXX_COMPILER=mpicxx.${own})
  configure(c_only_${own} ok
            "MPI_CXX_COMPILER not given: chose [^ ]*/mpicxx\\.${own}, the CXX wrapper of the family of mpicc\\.${own} .*x2f: MPI family ${own_family} "
            -DMPI_C_COMPILER=mpicc.${own})
endforeach()
