! Fortran interface of the parallel evaluator, installed beside the module file x2f.mod so
! that the interface can be read: `use x2f` gives x2f_mpi (callbacks as procedures) and
! x2f_mpi_c (the C entry point as it stands, callbacks as C function pointers from c_funloc
! of bind(C) procedures). Communicators in iplan column 5 are the integer handles of the mpi
! module; 0 is the world communicator.

! The evaluator, its callback interfaces and the constants of its contract.
module x2f
  use, intrinsic :: iso_c_binding, only: c_int, c_double, c_funptr, c_funloc
  implicit none
  private
  public :: x2f_mpi, x2f_mpi_c, x2f_fcn, x2f_grpfcn
  public :: x2f_nstats, x2f_ncol_i_min, x2f_direction_col
  public :: x2f_no_sharing, x2f_random, x2f_local_level, x2f_stratified, x2f_preferred

  ! Slots of the statistics array.
  integer(c_int), parameter :: x2f_nstats = 100
  ! Columns of iplan that are read.
  integer(c_int), parameter :: x2f_ncol_i_min = 7
  ! rplan columns x2f_direction_col+1 .. x2f_direction_col+nx hold a strata direction.
  integer(c_int), parameter :: x2f_direction_col = 10
  ! Strategy numbers of iplan column 2: no sharing, random spread, local levelling,
  ! stratified, preferred processor.
  integer(c_int), parameter :: x2f_no_sharing = 0, x2f_random = 1, x2f_local_level = 2, &
                               x2f_stratified = 3, x2f_preferred = 4

  abstract interface
    ! Evaluation callback: fill f(1:nout) from x(1:nin). x and f both have nout = ldxf
    ! entries, and all of f is stored back as the column. A success gives f(iflag) > 0; a
    ! failure leaves f = x except f(iflag) = -x(iflag) <= 0, so that the input can be restored.
    subroutine x2f_fcn(nout, nin, x, f, iflag, eval_mode, eval_param) bind(C)
      import :: c_int, c_double
      integer(c_int), intent(in) :: nout, nin
      real(c_double), intent(in) :: x(nout)
      real(c_double), intent(out) :: f(nout)
      integer(c_int), intent(in) :: iflag, eval_mode
      real(c_double), intent(in) :: eval_param
    end subroutine x2f_fcn

    ! Stage-group callback: sets the evaluation settings for the stages of group igroup.
    subroutine x2f_grpfcn(igroup, eval_mode, eval_param) bind(C)
      import :: c_int, c_double
      integer(c_int), intent(in) :: igroup
      integer(c_int), intent(inout) :: eval_mode
      real(c_double), intent(inout) :: eval_param
    end subroutine x2f_grpfcn
  end interface

  interface
    ! The C entry point: the arguments of x2f_mpi with the callbacks as c_funloc pointers.
    subroutine x2f_mpi_c(nx, nf, ldxf, nvec, xf, iflag, iplan, rplan, eval_mode, eval_param, &
                         nstage, ncol_i, ncol_r, fcn, grpfcn, stats) bind(C, name="x2f_mpi_c")
      import :: c_int, c_double, c_funptr
      integer(c_int), intent(in) :: nx, nf, ldxf, nvec, iflag, nstage, ncol_i, ncol_r
      real(c_double), intent(inout) :: xf(ldxf, *)
      integer(c_int), intent(in) :: iplan(*)
      real(c_double), intent(in) :: rplan(*)
      integer(c_int), intent(inout) :: eval_mode
      real(c_double), intent(inout) :: eval_param
      type(c_funptr), value :: fcn, grpfcn
      real(c_double), intent(out) :: stats(*)
    end subroutine x2f_mpi_c
  end interface

contains

  ! Evaluates fcn on every column of xf(1:ldxf, 1:nvec), sharing the work over the processes
  ! of each stage's communicator; rows 1:nf of column i come back holding the result of vector
  ! i (or its input, if it failed in every stage). Collective: every process of a stage
  ! communicator calls it with the same plan. iplan(nstage, ncol_i) and rplan(nstage, ncol_r)
  ! are the stage plan, one row per stage; stats receives the statistics of the call.
  subroutine x2f_mpi(nx, nf, ldxf, nvec, xf, iflag, iplan, rplan, eval_mode, eval_param, &
                     nstage, ncol_i, ncol_r, fcn, grpfcn, stats)
    integer(c_int), intent(in) :: nx, nf, ldxf, nvec, iflag, nstage, ncol_i, ncol_r
    real(c_double), intent(inout) :: xf(ldxf, *)
    integer(c_int), intent(in) :: iplan(nstage, ncol_i)
    real(c_double), intent(in) :: rplan(nstage, ncol_r)
    integer(c_int), intent(inout) :: eval_mode
    real(c_double), intent(inout) :: eval_param
    procedure(x2f_fcn) :: fcn
    procedure(x2f_grpfcn) :: grpfcn
    real(c_double), intent(out) :: stats(x2f_nstats)

    call x2f_mpi_c(nx, nf, ldxf, nvec, xf, iflag, iplan, rplan, eval_mode, eval_param, &
                   nstage, ncol_i, ncol_r, c_funloc(fcn), c_funloc(grpfcn), stats)
  end subroutine x2f_mpi

end module x2f
