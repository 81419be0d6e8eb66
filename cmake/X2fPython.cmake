# Decides whether the Python module can be built. It needs pybind11, an interpreter with NumPy
# and mpi4py, and an mpi4py built for the same MPI family as this build (Debian's mpi4py is
# built for Open MPI): one process cannot hold two MPI libraries. X2F_PYTHON is AUTO (build it
# when all of that is found, else say why and skip), ON (the same, but a missing piece is an
# error) or OFF. Sets X2F_PYTHON_ENABLED; included at the top level after the package (which
# gives X2F_MPI_FAMILY), where the packages it finds stay visible. Without the module,
# X2F_PYTHON_SKIPPED says why, and `cmake --install --component python` stops with it.
set(X2F_PYTHON AUTO CACHE STRING "Build the Python module: AUTO, ON or OFF")
set_property(CACHE X2F_PYTHON PROPERTY STRINGS AUTO ON OFF)
if(EXISTS /usr/bin/python3)
  set(_x2f_default_python /usr/bin/python3)
else()
  set(_x2f_default_python python3)
endif()
set(X2F_PYTHON_EXECUTABLE ${_x2f_default_python} CACHE FILEPATH
    "Interpreter the Python module is built for (it must see NumPy and mpi4py)")

# The commands (the statistics summary, the journal's reader) start with that interpreter (on
# Debian the one that has matplotlib for --plot), not with the first python3 on PATH; installed
# with or without the module, as they need only the standard library.
if(IS_ABSOLUTE "${X2F_PYTHON_EXECUTABLE}")
  set(_x2f_shebang "#!${X2F_PYTHON_EXECUTABLE}")
else()
  set(_x2f_shebang "#!/usr/bin/env ${X2F_PYTHON_EXECUTABLE}")
endif()
foreach(_x2f_command x2f_stats_summary x2f_journal)
  set(_x2f_source ${PROJECT_SOURCE_DIR}/scripts/${_x2f_command}.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_x2f_source})
  file(READ ${_x2f_source} _x2f_text)
  string(REGEX REPLACE "^#![^\n]*" "${_x2f_shebang}" _x2f_text "${_x2f_text}")
  file(WRITE ${PROJECT_BINARY_DIR}/scripts/${_x2f_command} "${_x2f_text}")
  install(PROGRAMS ${PROJECT_BINARY_DIR}/scripts/${_x2f_command}
          DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

set(X2F_PYTHON_ENABLED OFF)
set(X2F_PYTHON_SKIPPED "X2F_PYTHON is OFF")

# _x2f_python_skip(reason): the verdict when a piece is missing.
macro(_x2f_python_skip reason)
  if(X2F_PYTHON STREQUAL "ON")
    message(FATAL_ERROR "x2f: X2F_PYTHON=ON but ${reason}")
  endif()
  message(STATUS "x2f: no Python module: ${reason}")
  set(X2F_PYTHON_SKIPPED "${reason}")
  return()
endmacro()

# Asks the interpreter for NumPy, mpi4py, its include folder and its MPI library's version
# line, without starting MPI.
function(_x2f_python_probe out_ok out_text)
  execute_process(
    COMMAND ${X2F_PYTHON_EXECUTABLE} -c
            "import numpy, mpi4py; mpi4py.rc.initialize = False; from mpi4py import MPI; \
print(numpy.__version__, mpi4py.__version__, sep=';', end=';'); print(mpi4py.get_include(), \
end=';'); print(MPI.Get_library_version().splitlines()[0])"
    RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    set(${out_ok} ON PARENT_SCOPE)
    set(${out_text} "${text}" PARENT_SCOPE)
  else()
    set(${out_ok} OFF PARENT_SCOPE)
    string(REGEX REPLACE ".*\n([^\n]+)\n?$" "\\1" err "\n${err}")
    set(${out_text} "${err}" PARENT_SCOPE)
  endif()
endfunction()

if(X2F_PYTHON STREQUAL "OFF")
  return()
endif()
if(X2F_SANITIZE)
  _x2f_python_skip("the sanitizer build would need its runtime preloaded into the interpreter")
endif()
_x2f_python_probe(_x2f_py_ok _x2f_py_text)
if(NOT _x2f_py_ok)
  _x2f_python_skip("${X2F_PYTHON_EXECUTABLE} lacks NumPy or mpi4py (${_x2f_py_text}); on Debian: \
apt-get install python3-numpy python3-mpi4py")
endif()
list(GET _x2f_py_text 0 _x2f_numpy_version)
list(GET _x2f_py_text 1 _x2f_mpi4py_version)
list(GET _x2f_py_text 2 _x2f_mpi4py_include)
list(GET _x2f_py_text 3 _x2f_mpi4py_library)
x2f_mpi_family(_x2f_mpi4py_family "${_x2f_mpi4py_library}")
if(NOT X2F_MPI_FAMILY OR NOT _x2f_mpi4py_family STREQUAL X2F_MPI_FAMILY)
  _x2f_python_skip("mpi4py ${_x2f_mpi4py_version} of ${X2F_PYTHON_EXECUTABLE} is built for \
'${_x2f_mpi4py_library}', this build uses '${X2F_MPI_FAMILY}' (${MPI_CXX_COMPILER}); build with \
the same MPI, e.g. -DMPI_CXX_COMPILER=mpicxx.openmpi for Debian's mpi4py")
endif()
set(Python3_EXECUTABLE ${X2F_PYTHON_EXECUTABLE})
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(NOT Python3_Development.Module_FOUND)
  _x2f_python_skip("no development files for ${X2F_PYTHON_EXECUTABLE}; on Debian: \
apt-get install python3-dev")
endif()
find_package(pybind11 2.6 CONFIG QUIET)
if(NOT pybind11_FOUND)
  _x2f_python_skip("pybind11 not found; on Debian: apt-get install pybind11-dev")
endif()
message(STATUS "x2f: Python module for ${X2F_PYTHON_EXECUTABLE} (Python ${Python3_VERSION}, \
NumPy ${_x2f_numpy_version}, mpi4py ${_x2f_mpi4py_version}, pybind11 ${pybind11_VERSION}, ${_x2f_mpi4py_family})")
set(X2F_PYTHON_ENABLED ON)
set(X2F_PYTHON_SKIPPED "")
set(X2F_MPI4PY_INCLUDE_DIR ${_x2f_mpi4py_include})
set(X2F_PYTHON_VERSION_MM ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
set(X2F_PYTHON_PURELIB_DEBIAN OFF)
if(Python3_SITEARCH MATCHES "dist-packages")
  set(X2F_PYTHON_PURELIB_DEBIAN ON)
endif()
