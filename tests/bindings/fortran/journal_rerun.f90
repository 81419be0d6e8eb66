! x2f_run with a journal, from Fortran: a second run on the same folder calls the callback on
! no vector and fills every column from the journal; a journal of another name is refused on
! every process. Run in a folder of its own; prints "journal rerun: ok" on rank 0 when all
! holds.
module rerun_callbacks
  use, intrinsic :: iso_c_binding, only: c_int, c_double, c_ptr, c_f_pointer
  use x2f, only: x2f_task
  implicit none
  private
  public :: square, calls

  integer :: calls = 0

contains

  integer(c_int) function square(task, user_data) bind(C)
    type(x2f_task), intent(in) :: task
    type(c_ptr), value :: user_data
    real(c_double), pointer :: x(:), f(:)

    call c_f_pointer(task%x, x, [task%nx])
    call c_f_pointer(task%f, f, [task%ldxf])
    f(1) = x(1) * x(1)
    f(2) = x(1) + x(2)
    calls = calls + 1
    square = 1
    if (.false.) print *, user_data
  end function square
end module rerun_callbacks

program journal_rerun
  use, intrinsic :: iso_c_binding, only: c_int, c_double, c_null_ptr
  use mpi
  use x2f, only: x2f_run, x2f_status, x2f_ok, x2f_error, x2f_nstats, x2f_random
  use rerun_callbacks, only: square, calls
  implicit none
  integer(c_int), parameter :: nx = 2, nf = 2, ldxf = 2, nvec = 5
  integer(c_int), parameter :: nstage = 1, ncol_i = 10, ncol_r = 50
  integer(c_int) :: iplan(nstage, ncol_i), eval_mode, rc
  real(c_double) :: rplan(nstage, ncol_r), eval_param, stats(x2f_nstats)
  real(c_double) :: xf(ldxf, nvec), first(ldxf, nvec)
  type(x2f_status) :: status(nvec)
  character(len=300) :: message
  integer :: ierr, rank, wrong, total, first_calls, all_calls

  call mpi_init(ierr)
  call mpi_comm_rank(mpi_comm_world, rank, ierr)
  if (rank == 0) call execute_command_line('rm -rf journal')
  call mpi_barrier(mpi_comm_world, ierr)
  iplan = 0
  rplan = 0
  iplan(1, 1:7) = [1, x2f_random, 0, 0, 0, 1, -1]
  eval_mode = 0
  eval_param = 0
  wrong = 0

  call fill(xf)
  call x2f_run(0, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, ncol_i, ncol_r, eval_mode, &
               eval_param, square, c_null_ptr, stats, status, rc, message=message, &
               journal='journal', journal_name='fortran')
  if (rc /= x2f_ok) print '(a)', 'first run refused: '//trim(message)
  if (rc /= x2f_ok .or. any(status%journaled /= 0) .or. any(status%succeeded /= 1)) &
    wrong = wrong + 1
  first = xf
  call mpi_allreduce(calls, first_calls, 1, mpi_integer, mpi_sum, mpi_comm_world, ierr)

  call fill(xf)
  calls = 0
  call x2f_run(0, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, ncol_i, ncol_r, eval_mode, &
               eval_param, square, c_null_ptr, stats, status, rc, message=message, &
               journal='journal', journal_name='fortran', journal_commit_ms=50_c_int)
  if (rc /= x2f_ok) print '(a)', 'second run refused: '//trim(message)
  if (rc /= x2f_ok .or. any(status%journaled /= 1) .or. any(status%attempts /= 0)) &
    wrong = wrong + 1
  if (any(abs(xf - first) > 0)) wrong = wrong + 1
  call mpi_allreduce(calls, all_calls, 1, mpi_integer, mpi_sum, mpi_comm_world, ierr)
  if (first_calls < nvec .or. all_calls /= 0) wrong = wrong + 1

  call fill(xf)
  call x2f_run(0, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, ncol_i, ncol_r, eval_mode, &
               eval_param, square, c_null_ptr, stats, status, rc, message=message, &
               journal='journal', journal_name='another')
  if (rc /= x2f_error .or. index(message, 'run name') == 0) then
    print '(a, i0, a)', 'another name: rc ', rc, ' '//trim(message)
    wrong = wrong + 1
  end if

  call mpi_allreduce(wrong, total, 1, mpi_integer, mpi_sum, mpi_comm_world, ierr)
  if (rank == 0 .and. total == 0) print '(a)', 'journal rerun: ok'
  call mpi_finalize(ierr)
  if (total > 0) stop 1

contains

  subroutine fill(a)
    real(c_double), intent(out) :: a(:, :)
    integer :: i

    do i = 1, size(a, 2)
      a(1, i) = 0.5_c_double * i + rank
      a(2, i) = 3.0_c_double - i
    end do
  end subroutine fill
end program journal_rerun
