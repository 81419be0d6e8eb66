# x2f_mpi_family(<out> <library version string>): the MPI family a version string (the text of
# MPI_Get_library_version) names: "Open MPI", "MPICH" (MPICH and the libraries built on it, which
# keep its ABI), or "" when it names neither. Programs of one family cannot use a library built
# with the other: their handles and constants differ.
function(x2f_mpi_family out version)
  if(version MATCHES "Open MPI")
    set(family "Open MPI")
  elseif(version MATCHES "MPICH|MVAPICH|Intel\\(R\\) MPI")
    set(family "MPICH")
  else()
    set(family "")
  endif()
  set(${out} "${family}" PARENT_SCOPE)
endfunction()
