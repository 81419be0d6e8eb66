! Evaluates f(x) = (x1 + 2 x2, x1 * x2 + 1) on 12 vectors per process in three stages: group 1
! (no sharing) fails the vectors whose x1 exceeds 0.6, group 2 (random spread, two stages)
! evaluates the rest. Then the same through x2f_run, whose callback returns success, reads a
! threshold through its user data, and reports each vector's outcome. Prints the job's
! checksum and stops with status 1 when a result or an outcome is wrong.
module example_callbacks
  use, intrinsic :: iso_c_binding, only: c_int, c_double
  implicit none
contains
  pure subroutine exact(x, f)
    real(c_double), intent(in) :: x(2)
    real(c_double), intent(out) :: f(2)
    f(1) = x(1) + 2.0_c_double * x(2)
    f(2) = x(1) * x(2) + 1.0_c_double
  end subroutine exact

  ! eval_mode 1: vectors with x1 > 0.6 fail, leaving their input with x2 negated.
  subroutine evaluate(nout, nin, x, f, iflag, eval_mode, eval_param) bind(C)
    integer(c_int), intent(in) :: nout, nin
    real(c_double), intent(in) :: x(nout)
    real(c_double), intent(out) :: f(nout)
    integer(c_int), intent(in) :: iflag, eval_mode
    real(c_double), intent(in) :: eval_param
    if (eval_mode == 1 .and. x(1) > 0.6_c_double) then
      f = x
      f(iflag) = -x(iflag)
    else
      call exact(x(1:2), f(1:2))
    end if
  end subroutine evaluate

  ! The evaluator entry's callback: vectors whose x1 exceeds the threshold behind user_data
  ! fail in group 1.
  integer(c_int) function evaluate_task(task, user_data) bind(C)
    use, intrinsic :: iso_c_binding, only: c_ptr, c_f_pointer
    use x2f, only: x2f_task
    type(x2f_task), intent(in) :: task
    type(c_ptr), value :: user_data
    real(c_double), pointer :: x(:), f(:), threshold
    call c_f_pointer(task%x, x, [task%nx])
    call c_f_pointer(task%f, f, [task%ldxf])
    call c_f_pointer(user_data, threshold)
    evaluate_task = 0
    if (task%group == 1 .and. x(1) > threshold) return
    call exact(x(1:2), f(1:2))
    evaluate_task = 1
  end function evaluate_task

  subroutine choose_group(igroup, eval_mode, eval_param) bind(C)
    integer(c_int), intent(in) :: igroup
    integer(c_int), intent(inout) :: eval_mode
    real(c_double), intent(inout) :: eval_param
    eval_mode = merge(1, 0, igroup == 1)
    eval_param = 0
  end subroutine choose_group
end module example_callbacks

program fortran_example
  use, intrinsic :: iso_c_binding, only: c_int, c_double
  use mpi
  use, intrinsic :: iso_c_binding, only: c_loc
  use x2f, only: x2f_mpi, x2f_run, x2f_status, x2f_ok, x2f_nstats, x2f_no_sharing, x2f_random
  use example_callbacks, only: evaluate, evaluate_task, choose_group, exact
  implicit none
  integer(c_int), parameter :: nx = 2, nf = 2, ldxf = 2, iflag = 2, nvec = 12
  integer(c_int), parameter :: nstage = 3, ncol_i = 10, ncol_r = 50
  integer(c_int) :: iplan(nstage, ncol_i), eval_mode
  real(c_double) :: rplan(nstage, ncol_r), eval_param, stats(x2f_nstats)
  real(c_double) :: xf(ldxf, nvec), expected(ldxf, nvec), local(2), total(2)
  real(c_double), target :: threshold
  type(x2f_status) :: status(nvec)
  character(len=200) :: message
  integer(c_int) :: rc, wrong
  integer :: ierr, rank, i

  call mpi_init(ierr)
  call mpi_comm_rank(mpi_comm_world, rank, ierr)

  ! Columns: group, strategy, parameter, strata per process, communicator, set-up, interval.
  iplan = 0
  rplan = 0
  iplan(1, 1:7) = [1, x2f_no_sharing, 0, 0, 0, 1, -1]
  iplan(2, 1:7) = [2, x2f_random, 0, 0, mpi_comm_world, 1, -1]
  iplan(3, 1:7) = [2, x2f_random, 0, 0, 0, 0, -1]

  do i = 1, nvec
    xf(1, i) = 0.1_c_double * mod(i, 10)
    xf(2, i) = 1.0_c_double + rank + 0.25_c_double * i
    call exact(xf(:, i), expected(:, i))
  end do

  eval_mode = 0
  eval_param = 0
  call x2f_mpi(nx, nf, ldxf, nvec, xf, iflag, iplan, rplan, eval_mode, eval_param, nstage, &
               ncol_i, ncol_r, evaluate, choose_group, stats)

  wrong = count(xf /= expected)

  ! The same plan through the evaluator entry: every vector succeeds, those with x1 above the
  ! threshold at their second attempt.
  do i = 1, nvec
    xf(1, i) = 0.1_c_double * mod(i, 10)
    xf(2, i) = 1.0_c_double + rank + 0.25_c_double * i
  end do
  threshold = 0.6_c_double
  call x2f_run(0, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, ncol_i, ncol_r, eval_mode, &
               eval_param, evaluate_task, c_loc(threshold), stats, status, rc, message=message)
  if (rc /= x2f_ok) print '(a)', 'fortran example: x2f_run refused: '//trim(message)
  wrong = wrong + merge(0, 1, rc == x2f_ok) + count(xf /= expected)
  do i = 1, nvec
    if (status(i)%succeeded /= 1) wrong = wrong + 1
    if (status(i)%attempts /= merge(2, 1, 0.1_c_double * mod(i, 10) > threshold)) wrong = wrong + 1
  end do

  ! One reduction of (sum of the results, count of wrong results).
  local = [sum(xf), real(wrong, c_double)]
  call mpi_allreduce(local, total, 2, mpi_double_precision, mpi_sum, mpi_comm_world, ierr)
  if (rank == 0) print '(a, f0.6, a, i0)', 'fortran example: checksum = ', total(1), &
    ', wrong results = ', nint(total(2))
  call mpi_finalize(ierr)
  if (total(2) > 0) stop 1
end program fortran_example
