! x2f_run from Fortran: task%attempt through static stages and the retries of a dynamic one. A
! vector whose id is not a multiple of 4 fails until its third attempt; every evaluation's
! attempt fits its stage (one per static stage, up to the dynamic stage's limit on the
! processes), and each status counts the attempts. Prints "attempt run: ok" on rank 0 when all
! holds.
module attempt_callbacks
  use, intrinsic :: iso_c_binding, only: c_int, c_double, c_ptr, c_f_pointer
  use x2f, only: x2f_task
  implicit none
  private
  public :: until_third, wrong, dynamic_tries

  integer :: wrong = 0
  integer :: dynamic_tries = 1

contains

  integer(c_int) function until_third(task, user_data) bind(C)
    type(x2f_task), intent(in) :: task
    type(c_ptr), value :: user_data
    real(c_double), pointer :: x(:), f(:)
    integer :: stage

    call c_f_pointer(task%x, x, [task%nx])
    call c_f_pointer(task%f, f, [task%ldxf])
    stage = 3
    if (task%attempt <= 1 + dynamic_tries) stage = 2
    if (task%attempt == 1) stage = 1
    if (task%attempt < 1 .or. task%attempt > 3 .or. task%stage /= stage) wrong = wrong + 1
    f(1) = x(1)
    f(2) = task%attempt
    until_third = 0
    if (mod(nint(x(1)), 4) == 0 .or. task%attempt >= 3) until_third = 1
    if (.false.) print *, user_data
  end function until_third
end module attempt_callbacks

program attempt_run
  use, intrinsic :: iso_c_binding, only: c_int, c_double, c_null_ptr
  use mpi
  use x2f, only: x2f_run, x2f_status, x2f_ok, x2f_nstats, x2f_random, x2f_dynamic
  use attempt_callbacks, only: until_third, wrong, dynamic_tries
  implicit none
  integer(c_int), parameter :: nx = 2, nf = 2, ldxf = 2, nvec = 6
  integer(c_int), parameter :: nstage = 3, ncol_i = 10, ncol_r = 50
  integer(c_int) :: iplan(nstage, ncol_i), eval_mode, rc
  real(c_double) :: rplan(nstage, ncol_r), eval_param, stats(x2f_nstats), xf(ldxf, nvec)
  type(x2f_status) :: status(nvec)
  character(len=300) :: message
  integer :: ierr, rank, nproc, j, want, all_wrong

  call mpi_init(ierr)
  call mpi_comm_rank(mpi_comm_world, rank, ierr)
  call mpi_comm_size(mpi_comm_world, nproc, ierr)
  dynamic_tries = min(2, nproc)
  iplan = 0
  rplan = 0
  iplan(1, 1:7) = [1, x2f_random, 0, 0, 0, 1, -1]
  iplan(2, 1:7) = [2, x2f_dynamic, 2, 0, 0, 0, -1]
  iplan(3, 1:7) = [3, x2f_random, 0, 0, 0, 1, -1]
  eval_mode = 0
  eval_param = 0
  do j = 1, nvec
    xf(1, j) = 100 * rank + j
    xf(2, j) = 0
  end do
  call x2f_run(0, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, ncol_i, ncol_r, eval_mode, &
               eval_param, until_third, c_null_ptr, stats, status, rc, message=message)
  if (rc /= x2f_ok) then
    print '(a)', 'run refused: '//trim(message)
    wrong = wrong + 1
  end if
  do j = 1, nvec
    want = 3
    if (mod(100 * rank + j, 4) == 0) want = 1
    if (status(j)%succeeded /= 1 .or. status(j)%attempts /= want .or. nint(xf(2, j)) /= want) &
      wrong = wrong + 1
  end do
  call mpi_allreduce(wrong, all_wrong, 1, mpi_integer, mpi_sum, mpi_comm_world, ierr)
  if (rank == 0 .and. all_wrong == 0) print '(a)', 'attempt run: ok'
  if (rank == 0 .and. all_wrong /= 0) print '(a,i0)', 'attempt run: wrong ', all_wrong
  call mpi_finalize(ierr)
end program attempt_run
