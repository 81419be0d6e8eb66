# Steps shared by run_consumer.cmake and family_guard.cmake. They read the variables that
# run_consumer.cmake lists, and `prefix`, the folder the package was installed into.

set(mpi_args -DMPI_C_COMPILER=${MPI_C_COMPILER} -DMPI_CXX_COMPILER=${MPI_CXX_COMPILER})
if(WITH_FORTRAN)
  list(APPEND mpi_args -DMPI_Fortran_COMPILER=${MPI_Fortran_COMPILER})
endif()
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined)
endif()
string(REPLACE "|" ";" launcher "${LAUNCHER}")
string(REGEX MATCH "^[0-9]+" major "${VERSION}")

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
endfunction()

# expect_failure(<what> <regex> <command...>): the command fails and its output matches.
function(expect_failure what pattern)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
  if(rc EQUAL 0 OR NOT said MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected a failure saying '${pattern}', got status ${rc}:\n"
                        "${out}\n${err}")
  endif()
  message(STATUS "${what}: refused as expected")
endfunction()

function(expect_files)
  foreach(f IN LISTS ARGN)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "${f} was not installed")
    endif()
  endforeach()
endfunction()

function(check_library_files)
  set(lib ${prefix}/${LIBDIR})
  if(SHARED)
    expect_files(${LIBDIR}/libx2f.so ${LIBDIR}/libx2f.so.${major} ${LIBDIR}/libx2f.so.${VERSION})
    execute_process(COMMAND readelf -d ${lib}/libx2f.so.${VERSION} OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "SONAME[^\n]*\\[libx2f\\.so\\.${major}\\]")
      message(FATAL_ERROR "libx2f.so.${VERSION} has no soname libx2f.so.${major}:\n${dynamic}")
    endif()
    # So that a C or Fortran link needs nothing but -lx2f.
    if(NOT dynamic MATCHES "NEEDED[^\n]*libstdc\\+\\+")
      message(FATAL_ERROR "libx2f.so does not name the C++ runtime it needs:\n${dynamic}")
    endif()
  else()
    expect_files(${LIBDIR}/libx2f.a)
    if(EXISTS ${lib}/libx2f.so)
      message(FATAL_ERROR "a static build installed libx2f.so")
    endif()
  endif()
endfunction()

function(check_installed_files)
  set(inc ${prefix}/${INCLUDEDIR}/x2f)
  file(GLOB headers RELATIVE ${inc} ${inc}/*)
  list(SORT headers)
  set(expected error.hpp evaluator.hpp mpi_family.h plan.hpp x2f.h x2f.hpp)
  if(WITH_FORTRAN)
    list(APPEND expected fortran)
    list(SORT expected)
    expect_files(${INCLUDEDIR}/x2f/fortran/x2f.mod ${INCLUDEDIR}/x2f/fortran/x2f_mod.f90
                 ${LIBDIR}/pkgconfig/x2f-fortran.pc)
  endif()
  if(NOT headers STREQUAL expected)
    message(FATAL_ERROR "installed ${INCLUDEDIR}/x2f holds [${headers}], expected [${expected}]")
  endif()
  check_library_files()
  expect_files(${LIBDIR}/cmake/x2f/x2fConfig.cmake ${LIBDIR}/cmake/x2f/x2fConfigVersion.cmake
               ${LIBDIR}/cmake/x2f/x2fTargets.cmake ${LIBDIR}/cmake/x2f/x2fMpiFamily.cmake
               ${LIBDIR}/pkgconfig/x2f.pc ${BINDIR}/x2f_stats_summary ${BINDIR}/x2f_journal
               ${DOCDIR}/README.md ${DOCDIR}/journal.md
               ${DOCDIR}/guide.md ${DOCDIR}/dynamic.md ${DOCDIR}/examples/CMakeLists.txt
               ${DOCDIR}/examples/README.md
               ${DOCDIR}/examples/c_example.c ${DOCDIR}/examples/cxx_example.cpp
               ${DOCDIR}/examples/fortran_example.f90 ${DOCDIR}/examples/python/tutorial.py)
  if(WITH_FARM)
    expect_files(${BINDIR}/x2f-farm ${DOCDIR}/farm.md)
  endif()
  file(READ ${inc}/mpi_family.h family_header)
  if(NOT family_header MATCHES "#define X2F_MPI_FAMILY \"(MPICH|Open MPI)\"")
    message(FATAL_ERROR "mpi_family.h records no MPI family:\n${family_header}")
  endif()
endfunction()

# The single-language consumer project, configured (and built) against the prefix.
function(configure_single_language lang dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${dir}
                          -DCMAKE_PREFIX_PATH=${prefix} -DCONSUMER_LANGUAGE=${lang}
                          -DX2F_EXAMPLES_DIR=${prefix}/${DOCDIR}/examples ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps its messages; matches look at the words.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
  set(rc ${rc} PARENT_SCOPE)
  set(out "${said}" PARENT_SCOPE)
endfunction()

function(check_version_refused)
  math(EXPR next_major "${major} + 1")
  configure_single_language(C ${WORK_DIR}/version ${mpi_args} -DX2F_WANT_VERSION=${next_major}.0)
  string(REPLACE "." "\\." version_pattern "${VERSION}")
  if(rc EQUAL 0 OR NOT out MATCHES "version: ${version_pattern}")
    message(FATAL_ERROR "find_package(x2f ${next_major}.0) was not refused (${rc}):\n${out}")
  endif()
endfunction()

function(run_program what)
  run_step("run ${what}" ${launcher} ${ARGN})
endfunction()

set(consumer_link_flags "")
if(SANITIZE)
  set(consumer_link_flags "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()

# The installed examples folder is a project of its own: C, C++ (both interfaces of each) and
# (with the module) Fortran.
function(build_and_run_examples)
  set(dir ${WORK_DIR}/examples)
  run_step("configure the installed examples" ${CMAKE_COMMAND} -S ${prefix}/${DOCDIR}/examples
           -B ${dir} -DCMAKE_PREFIX_PATH=${prefix} ${mpi_args} ${consumer_link_flags})
  run_step("build the installed examples" ${CMAKE_COMMAND} --build ${dir} --parallel 2)
  set(programs x2f_example_cxx x2f_example_c x2f_example_evaluator x2f_example_run_c)
  if(WITH_FORTRAN)
    list(APPEND programs x2f_example_fortran)
  endif()
  foreach(p IN LISTS programs)
    run_program(${p} ${dir}/${p})
  endforeach()
endfunction()

# A project that enables one language only: C, or Fortran with the Fortran component.
function(build_single_language lang program)
  set(dir ${WORK_DIR}/only_${lang})
  configure_single_language(${lang} ${dir} ${mpi_args} ${consumer_link_flags})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure a ${lang}-only project failed (${rc}):\n${out}")
  endif()
  run_step("build a ${lang}-only project" ${CMAKE_COMMAND} --build ${dir})
  run_program(${program} ${dir}/${program})
endfunction()

function(pkg_config out)
  execute_process(COMMAND pkg-config ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text
                  ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} failed (${rc}): ${err}")
  endif()
  separate_arguments(text UNIX_COMMAND "${text}")
  set(${out} ${text} PARENT_SCOPE)
endfunction()

# The wrappers and pkg-config alone, as in `mpicc app.c $(pkg-config --cflags --libs x2f)`; an
# rpath finds a shared libx2f at run time. A plugin (a shared library) takes libx2f in too,
# which a static libx2f allows only when it is position independent.
function(link_with_pkg_config)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  pkg_config(x2f_flags --cflags --libs x2f)
  pkg_config(libdir --variable=libdir x2f)
  set(rpath -Wl,-rpath,${libdir})
  set(dir ${WORK_DIR}/pkg_config)
  set(src ${prefix}/${DOCDIR}/examples)
  file(MAKE_DIRECTORY ${dir})
  run_step("mpicc with pkg-config" ${MPI_C_COMPILER} ${src}/c_example.c -o ${dir}/c_example
           ${sanitize_flags} ${x2f_flags} ${rpath})
  run_step("mpicxx with pkg-config" ${MPI_CXX_COMPILER} -std=c++20 ${src}/cxx_example.cpp
           -o ${dir}/cxx_example ${sanitize_flags} ${x2f_flags} ${rpath})
  set(programs c_example cxx_example)
  if(WITH_FORTRAN)
    pkg_config(fortran_flags --cflags --libs x2f-fortran)
    run_step("mpifort with pkg-config" ${MPI_Fortran_COMPILER} ${src}/fortran_example.f90
             -o ${dir}/fortran_example ${sanitize_flags} ${fortran_flags} ${rpath})
    list(APPEND programs fortran_example)
  endif()
  run_step("a plugin that takes libx2f in" ${MPI_C_COMPILER} -shared -fPIC
           ${CMAKE_CURRENT_LIST_DIR}/plugin.c -o ${dir}/libplugin.so ${sanitize_flags}
           ${x2f_flags} ${rpath})
  foreach(p IN LISTS programs)
    run_program("${p} (pkg-config)" ${dir}/${p})
  endforeach()
endfunction()

# The installed summary command on the files of a statistics run of the C++ example.
function(summarise_with_command)
  set(dir ${WORK_DIR}/stats)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${launcher} ${WORK_DIR}/examples/x2f_example_cxx --stats
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the statistics run failed (${rc}): ${err}")
  endif()
  execute_process(COMMAND ${prefix}/${BINDIR}/x2f_stats_summary ${dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "x2f statistics: 2 process\\(es\\)")
    message(FATAL_ERROR "x2f_stats_summary failed (${rc}):\n${out}\n${err}")
  endif()
  # It starts with the build's interpreter itself, not whichever python3 comes first on PATH.
  file(STRINGS ${prefix}/${BINDIR}/x2f_stats_summary shebang LIMIT_COUNT 1)
  string(REGEX REPLACE "^#!" "" interpreter "${shebang}")
  if(NOT IS_ABSOLUTE "${interpreter}" OR NOT EXISTS "${interpreter}")
    message(FATAL_ERROR "x2f_stats_summary starts with '${shebang}', no interpreter's path")
  endif()
  message(STATUS "x2f_stats_summary: ok")
endfunction()

# The installed x2f-farm as a user runs it: a table of two rows on the job's processes, the
# result table in input order.
function(farm_with_command)
  set(dir ${WORK_DIR}/farm)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/t.csv "x,name\n2,a b\n5,c\n")
  execute_process(COMMAND ${launcher} ${prefix}/${BINDIR}/x2f-farm -a t.csv -o r.csv --values y
                          -- sh -c "echo $(($1 * 10))" sh {x}
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(EXISTS ${dir}/r.csv)
    file(STRINGS ${dir}/r.csv rows)
  endif()
  # Rank, exit status, signal, runtime and reason vary or are empty: left out.
  list(TRANSFORM rows REPLACE ",[0-9]+,0,,[0-9.]+,$" "")
  set(want "x,name,y,status,attempts,rank,exit,signal,runtime,reason;2,a b,20,ok,1;5,c,50,ok,1")
  if(NOT rc EQUAL 0 OR NOT rows STREQUAL want)
    message(FATAL_ERROR "x2f-farm failed (${rc}):\n${out}\n${err}\n${rows}")
  endif()
  message(STATUS "x2f-farm: ok")
endfunction()
