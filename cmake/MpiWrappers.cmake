# One MPI family for every language of the build. FindMPI searches each language's wrapper on
# its own, so a build given only mpicxx.mpich finds Debian's default mpicc (Open MPI's) for C;
# every library source then fails to compile. Before find_package(MPI), the wrappers not given
# are derived from a given one where its name tells the family's suffix; after it, a build whose
# languages found wrappers of different families stops with the options that mend it.
include(${CMAKE_CURRENT_LIST_DIR}/x2fMpiFamily.cmake)

set(_x2f_wrapper_names_C mpicc)
set(_x2f_wrapper_names_CXX mpicxx mpic++)
set(_x2f_wrapper_names_Fortran mpifort mpif90)

# x2f_mpi_wrapper_names(<out> <wrapper>): the wrapper's file name and the names of the links
# behind it, in order: Debian's mpicxx -> /etc/alternatives/mpicxx -> mpicxx.openmpi ->
# opal_wrapper.
function(x2f_mpi_wrapper_names out wrapper)
  find_program(_x2f_path NAMES ${wrapper} NO_CACHE)
  if(NOT _x2f_path)
    set(_x2f_path "${wrapper}")
  endif()
  get_filename_component(_x2f_name "${_x2f_path}" NAME)
  set(_x2f_names ${_x2f_name})
  foreach(_x2f_step RANGE 8)
    if(NOT IS_SYMLINK "${_x2f_path}")
      break()
    endif()
    file(READ_SYMLINK "${_x2f_path}" _x2f_target)
    if(NOT IS_ABSOLUTE "${_x2f_target}")
      get_filename_component(_x2f_dir "${_x2f_path}" DIRECTORY)
      set(_x2f_target "${_x2f_dir}/${_x2f_target}")
    endif()
    set(_x2f_path "${_x2f_target}")
    get_filename_component(_x2f_name "${_x2f_path}" NAME)
    list(APPEND _x2f_names ${_x2f_name})
  endforeach()
  set(${out} "${_x2f_names}" PARENT_SCOPE)
endfunction()

# x2f_mpi_wrapper_suffix(<out> <wrapper>): the family suffix (".mpich", ".openmpi") of the first
# of the wrapper's names that has one; "" when none has.
function(x2f_mpi_wrapper_suffix out wrapper)
  x2f_mpi_wrapper_names(_x2f_names "${wrapper}")
  set(_x2f_suffix "")
  foreach(_x2f_name IN LISTS _x2f_names)
    if(NOT _x2f_suffix AND _x2f_name MATCHES "^mpi(cc|cxx|c\\+\\+|CC|fort|f90|f77)(\\..+)$")
      set(_x2f_suffix "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${_x2f_suffix}" PARENT_SCOPE)
endfunction()

# x2f_mpi_wrapper_name(<out> <wrapper>): the name that tells the wrapper's family, as a user
# would type it (mpicxx.openmpi for Debian's plain mpicxx), or the name it was given.
function(x2f_mpi_wrapper_name out wrapper)
  x2f_mpi_wrapper_names(_x2f_names "${wrapper}")
  list(GET _x2f_names 0 _x2f_chosen)
  foreach(_x2f_name IN LISTS _x2f_names)
    if(_x2f_name MATCHES "^mpi(cc|cxx|c\\+\\+|CC|fort|f90|f77)\\..+$")
      set(_x2f_chosen ${_x2f_name})
      break()
    endif()
  endforeach()
  set(${out} "${_x2f_chosen}" PARENT_SCOPE)
endfunction()

# x2f_mpi_sibling_wrapper(<out> <lang> <wrapper>): the <lang> wrapper of the same family as
# <wrapper>: by the family's suffix, beside it or on the path; for a name without one, a plain
# name in the wrapper's own folder only (the same installation). "" when none is found.
function(x2f_mpi_sibling_wrapper out lang wrapper)
  x2f_mpi_wrapper_suffix(_x2f_suffix "${wrapper}")
  find_program(_x2f_path NAMES ${wrapper} NO_CACHE)
  get_filename_component(_x2f_dir "${_x2f_path}" DIRECTORY)
  unset(_x2f_found)
  if(_x2f_suffix)
    list(TRANSFORM _x2f_wrapper_names_${lang} APPEND "${_x2f_suffix}" OUTPUT_VARIABLE _x2f_names)
    find_program(_x2f_found NAMES ${_x2f_names} HINTS ${_x2f_dir} NO_CACHE)
  elseif(_x2f_path)
    find_program(_x2f_found NAMES ${_x2f_wrapper_names_${lang}} PATHS ${_x2f_dir}
                 NO_DEFAULT_PATH NO_CACHE)
  endif()
  if(NOT _x2f_found)
    set(_x2f_found "")
  endif()
  set(${out} "${_x2f_found}" PARENT_SCOPE)
endfunction()

# x2f_derive_mpi_wrappers(<lang>...): for every language whose MPI_<lang>_COMPILER is not set,
# the wrapper of the family of the first given one (C++, then C, then Fortran); configure says
# what it chose. X2F_MPI_REFERENCE names that language (C++ when none was given): the family
# check measures the others against it.
function(x2f_derive_mpi_wrappers)
  set(_x2f_given "")
  foreach(_x2f_lang CXX C Fortran)
    if(NOT _x2f_given AND MPI_${_x2f_lang}_COMPILER)
      set(_x2f_given ${_x2f_lang})
    endif()
  endforeach()
  if(NOT _x2f_given)
    set(X2F_MPI_REFERENCE CXX PARENT_SCOPE)
    return()
  endif()
  set(X2F_MPI_REFERENCE ${_x2f_given} PARENT_SCOPE)
  foreach(_x2f_lang IN LISTS ARGN)
    if(MPI_${_x2f_lang}_COMPILER)
      continue()
    endif()
    x2f_mpi_sibling_wrapper(_x2f_wrapper ${_x2f_lang} "${MPI_${_x2f_given}_COMPILER}")
    if(_x2f_wrapper)
      set(MPI_${_x2f_lang}_COMPILER "${_x2f_wrapper}" CACHE FILEPATH
          "MPI ${_x2f_lang} compiler wrapper, derived from MPI_${_x2f_given}_COMPILER")
      message(STATUS "x2f: MPI_${_x2f_lang}_COMPILER not given: chose ${_x2f_wrapper}, the "
                     "${_x2f_lang} wrapper of the family of ${MPI_${_x2f_given}_COMPILER}")
    endif()
  endforeach()
endfunction()

# x2f_check_mpi_families(<reference lang> <lang>...): stops unless the MPI found for every
# language is of the reference language's family. The message names each wrapper's family and
# the option that points the language at a wrapper of the reference family.
function(x2f_check_mpi_families reference)
  x2f_mpi_family(_x2f_ref_family "${MPI_${reference}_LIBRARY_VERSION_STRING}")
  get_filename_component(_x2f_ref_name "${MPI_${reference}_COMPILER}" NAME)
  set(_x2f_faults "")
  foreach(_x2f_lang IN LISTS ARGN)
    x2f_mpi_family(_x2f_family "${MPI_${_x2f_lang}_LIBRARY_VERSION_STRING}")
    if(_x2f_family STREQUAL _x2f_ref_family)
      continue()
    endif()
    if(NOT _x2f_family)
      set(_x2f_family "an MPI of unknown family")
    endif()
    get_filename_component(_x2f_name "${MPI_${_x2f_lang}_COMPILER}" NAME)
    x2f_mpi_wrapper_name(_x2f_family_name "${MPI_${_x2f_lang}_COMPILER}")
    if(NOT _x2f_family_name STREQUAL _x2f_name)
      string(APPEND _x2f_name ", a link to ${_x2f_family_name}")
    endif()
    x2f_mpi_sibling_wrapper(_x2f_fix ${_x2f_lang} "${MPI_${reference}_COMPILER}")
    if(_x2f_fix)
      get_filename_component(_x2f_fix "${_x2f_fix}" NAME)
      set(_x2f_advice "pass -DMPI_${_x2f_lang}_COMPILER=${_x2f_fix}")
    else()
      set(_x2f_advice "pass -DMPI_${_x2f_lang}_COMPILER=<the ${_x2f_lang} wrapper of ${_x2f_ref_family}>")
    endif()
    if(_x2f_lang STREQUAL "Fortran")
      string(APPEND _x2f_advice ", or -DX2F_FORTRAN=OFF for no Fortran module")
    endif()
    string(APPEND _x2f_faults "\nMPI_${reference} is ${_x2f_ref_family} (${_x2f_ref_name}) but "
           "MPI_${_x2f_lang} is ${_x2f_family} (${_x2f_name}): ${_x2f_advice}")
  endforeach()
  if(_x2f_faults)
    message(FATAL_ERROR "x2f: the MPI wrappers found are of more than one MPI family; one "
                        "program cannot use both.${_x2f_faults}")
  endif()
endfunction()
