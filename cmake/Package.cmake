# The installed package: library, public headers, the Fortran module with its source, the CMake
# package (find_package(x2f)), pkg-config files (x2f, x2f-fortran), the examples (the Python
# tutorial too) and the documentation; the statistics summary command is installed beside the
# Python package (cmake/X2fPython.cmake). Every destination is a GNUInstallDirs one. The
# public headers live in include/x2f/ as they are installed; the family header is generated into
# the build tree's include/x2f/, so in-tree code includes "x2f/..." as consumers do.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/x2fMpiFamily.cmake)

# --- MPI family ---------------------------------------------------------------------------
# Recorded from the library's own MPI, checked again by every consumer.
x2f_mpi_family(X2F_MPI_FAMILY "${MPI_C_LIBRARY_VERSION_STRING}")
string(REGEX REPLACE "[\n\r].*" "" X2F_MPI_VERSION_LINE "${MPI_C_LIBRARY_VERSION_STRING}")
string(REGEX REPLACE "[\t ]+" " " X2F_MPI_VERSION_LINE "${X2F_MPI_VERSION_LINE}")
if(X2F_MPI_FAMILY)
  message(STATUS "x2f: MPI family ${X2F_MPI_FAMILY} (${X2F_MPI_VERSION_LINE})")
else()
  message(WARNING "x2f: cannot tell the MPI family from \"${X2F_MPI_VERSION_LINE}\"; the "
                  "installed package will not be able to refuse a consumer of another MPI")
endif()
# By their real names, which tell the family where a plain mpicc is a link to one.
foreach(lang C CXX)
  x2f_mpi_wrapper_name(X2F_MPI_${lang}_WRAPPER "${MPI_${lang}_COMPILER}")
endforeach()
# The family header refuses the other family's mpi.h by a macro that only that one defines.
if(X2F_MPI_FAMILY STREQUAL "Open MPI")
  set(X2F_MPI_FAMILY_MACRO X2F_MPI_FAMILY_OPEN_MPI)
  set(X2F_MPI_OTHER_FAMILY "MPICH")
  set(X2F_MPI_OTHER_FAMILY_MACRO MPICH_VERSION)
elseif(X2F_MPI_FAMILY STREQUAL "MPICH")
  set(X2F_MPI_FAMILY_MACRO X2F_MPI_FAMILY_MPICH)
  set(X2F_MPI_OTHER_FAMILY "Open MPI")
  set(X2F_MPI_OTHER_FAMILY_MACRO OMPI_MAJOR_VERSION)
else()
  set(X2F_MPI_FAMILY_MACRO X2F_MPI_FAMILY_UNKNOWN)
  set(X2F_MPI_OTHER_FAMILY "another MPI")
  set(X2F_MPI_OTHER_FAMILY_MACRO X2F_MPI_NO_OTHER_FAMILY)
endif()

# --- Public headers -----------------------------------------------------------------------
set(X2F_PUBLIC_HEADERS include/x2f/x2f.hpp include/x2f/x2f.h include/x2f/plan.hpp
                       include/x2f/evaluator.hpp include/x2f/error.hpp)
set(_x2f_include ${PROJECT_BINARY_DIR}/include/x2f)
configure_file(include/x2f/mpi_family.h.in ${_x2f_include}/mpi_family.h @ONLY)
target_include_directories(x2f PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                      $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
                                      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(FILES ${X2F_PUBLIC_HEADERS} ${_x2f_include}/mpi_family.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/x2f)
install(TARGETS x2f EXPORT x2fTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# --- Fortran module -----------------------------------------------------------------------
# Built when a Fortran compiler and the Fortran wrapper of the same MPI as the C++ one are found:
# mpicxx.mpich goes with mpifort.mpich, whether named as it is or through the links behind a
# plain mpicxx; no such wrapper gives no module, and a given one of another family stops.
if(X2F_FORTRAN)
  include(CheckLanguage)
  check_language(Fortran)
endif()
if(X2F_FORTRAN AND CMAKE_Fortran_COMPILER)
  enable_language(Fortran)
  if(NOT MPI_Fortran_COMPILER)
    x2f_mpi_sibling_wrapper(_x2f_fortran_wrapper Fortran "${MPI_CXX_COMPILER}")
    if(_x2f_fortran_wrapper)
      set(MPI_Fortran_COMPILER "${_x2f_fortran_wrapper}" CACHE FILEPATH "MPI Fortran wrapper")
    endif()
  endif()
  # Without the matching wrapper FindMPI could pick another MPI's; no module then.
  if(MPI_Fortran_COMPILER)
    find_package(MPI COMPONENTS Fortran)
    if(MPI_Fortran_FOUND)
      x2f_check_mpi_families(CXX Fortran)
    endif()
  else()
    message(STATUS "x2f: no Fortran wrapper goes with ${MPI_CXX_COMPILER}; no Fortran module")
  endif()
endif()
set(_x2f_fortran_dir ${CMAKE_INSTALL_INCLUDEDIR}/x2f/fortran)
if(X2F_FORTRAN AND MPI_Fortran_FOUND)
  add_library(x2f_fortran bindings/fortran/x2f_mod.f90)
  add_library(x2f::fortran ALIAS x2f_fortran)
  set(_x2f_moddir ${PROJECT_BINARY_DIR}/include/x2f/fortran)
  set_target_properties(x2f_fortran PROPERTIES EXPORT_NAME fortran
                        Fortran_MODULE_DIRECTORY ${_x2f_moddir} POSITION_INDEPENDENT_CODE ON
                        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(x2f_fortran PUBLIC $<BUILD_INTERFACE:${_x2f_moddir}>
                                                $<INSTALL_INTERFACE:${_x2f_fortran_dir}>)
  target_link_libraries(x2f_fortran PUBLIC x2f PRIVATE $<BUILD_INTERFACE:x2f_warnings>)
  # A shared module library finds libx2f beside itself: a program's runpath does not serve the
  # libraries it loads.
  set_target_properties(x2f_fortran PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS x2f_fortran EXPORT x2fTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  x2f_mpi_wrapper_name(X2F_MPI_Fortran_WRAPPER "${MPI_Fortran_COMPILER}")
  # The source beside the module: it is the readable form of the interface.
  install(FILES ${_x2f_moddir}/x2f.mod bindings/fortran/x2f_mod.f90 DESTINATION ${_x2f_fortran_dir})
endif()

# --- C++ runtime --------------------------------------------------------------------------
# A static libx2f needs the C++ runtime when a C or Fortran compiler links the program: the
# libraries the C++ compiler adds beyond the C compiler's (libstdc++ and libm with GCC).
set(X2F_CXX_RUNTIME_LIBS ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM X2F_CXX_RUNTIME_LIBS ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES X2F_CXX_RUNTIME_LIBS)
get_target_property(X2F_LIBRARY_TYPE x2f TYPE)

# --- CMake package ------------------------------------------------------------------------
set(X2F_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/x2f)
configure_package_config_file(cmake/x2fConfig.cmake.in ${PROJECT_BINARY_DIR}/x2fConfig.cmake
                              INSTALL_DESTINATION ${X2F_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/x2fConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(EXPORT x2fTargets NAMESPACE x2f:: DESTINATION ${X2F_CMAKE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/x2fConfig.cmake ${PROJECT_BINARY_DIR}/x2fConfigVersion.cmake
              cmake/x2fMpiFamily.cmake
        DESTINATION ${X2F_CMAKE_DIR})

# --- pkg-config ---------------------------------------------------------------------------
# Relocatable: paths are relative to the folder of the .pc file unless a directory was given
# as an absolute path. The MPI library itself comes from the compiler wrapper.
set(_x2f_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(X2F_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _x2f_up /x2f/${_x2f_pc_dir} /x2f)
  string(REGEX REPLACE "/$" "" _x2f_up "${_x2f_up}")
  set(X2F_PC_PREFIX "\${pcfiledir}/${_x2f_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(X2F_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(X2F_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
list(TRANSFORM X2F_CXX_RUNTIME_LIBS PREPEND -l OUTPUT_VARIABLE _x2f_runtime_flags)
list(JOIN _x2f_runtime_flags " " _x2f_runtime_flags)
# The journal's SQLite and libcrypto: a static library's consumers link them too.
if(X2F_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(X2F_PC_LIBS " -lsqlite3 -lcrypto ${_x2f_runtime_flags}")
  set(X2F_PC_LIBS_PRIVATE "")
else()
  set(X2F_PC_LIBS "")
  set(X2F_PC_LIBS_PRIVATE "${_x2f_runtime_flags}")
endif()
configure_file(cmake/x2f.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/x2f.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/x2f.pc DESTINATION ${_x2f_pc_dir})
if(TARGET x2f_fortran)
  configure_file(cmake/x2f-fortran.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/x2f-fortran.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/x2f-fortran.pc DESTINATION ${_x2f_pc_dir})
endif()

# --- Command, examples, documentation -----------------------------------------------------
install(FILES examples/CMakeLists.txt examples/README.md examples/cxx_example.cpp
              examples/c_example.c examples/evaluator_example.cpp examples/run_c_example.c
              examples/fortran_example.f90
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/python/tutorial.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/python)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md"
        PATTERN api.md EXCLUDE)
