! Progress through x2f_run, from Fortran: a static stage then a dynamic one of sleeping tasks,
! every third of which fails in every stage. The callback, given the run's user data, is
! called several times during each stage on the chosen process (the last) and never during a
! stage elsewhere; its counts add up to the job's, never go backwards, and its last call holds
! the outcomes. Prints "progress run: ok" on rank 0 when all holds on every process.
module progress_callbacks
  use, intrinsic :: iso_c_binding, only: c_int, c_double, c_ptr, c_f_pointer, c_associated
  use x2f, only: x2f_task, x2f_progress
  implicit none
  private
  public :: sleeping, record, seen, nseen, max_seen, wrong_data

  integer, parameter :: max_seen = 5000
  type(x2f_progress) :: seen(max_seen)
  integer :: nseen = 0, wrong_data = 0

  interface
    integer(c_int) function usleep(us) bind(C, name="usleep")
      import :: c_int
      integer(c_int), value :: us
    end function usleep
  end interface

contains

  integer(c_int) function sleeping(task, user_data) bind(C)
    type(x2f_task), intent(in) :: task
    type(c_ptr), value :: user_data
    real(c_double), pointer :: x(:), f(:)
    integer(c_int) :: rc

    call c_f_pointer(task%x, x, [task%nx])
    call c_f_pointer(task%f, f, [task%ldxf])
    rc = usleep(merge(8000_c_int, 24000_c_int, task%stage == 1))
    f(1) = 2 * x(1)
    sleeping = merge(0_c_int, 1_c_int, mod(nint(x(1)), 3) == 1)
    if (.not. c_associated(user_data)) sleeping = 0
  end function sleeping

  ! user_data points at this process's rank, which every call must carry.
  subroutine record(progress, user_data) bind(C)
    type(x2f_progress), intent(in) :: progress
    type(c_ptr), value :: user_data
    integer(c_int), pointer :: rank

    call c_f_pointer(user_data, rank)
    if (progress%rank /= rank) wrong_data = wrong_data + 1
    if (nseen < max_seen) then
      nseen = nseen + 1
      seen(nseen) = progress
    end if
  end subroutine record
end module progress_callbacks

program progress_run
  use, intrinsic :: iso_c_binding, only: c_int, c_long_long, c_double, c_loc
  use mpi
  use x2f, only: x2f_run, x2f_status, x2f_ok, x2f_nstats, x2f_random, x2f_dynamic
  use progress_callbacks, only: sleeping, record, seen, nseen, wrong_data
  implicit none
  integer(c_int), parameter :: nx = 1, nf = 1, ldxf = 1, nvec = 60
  integer(c_int), parameter :: nstage = 2, ncol_i = 10, ncol_r = 50
  integer(c_int) :: iplan(nstage, ncol_i), eval_mode, rc, chosen
  integer(c_int), target :: rank
  real(c_double) :: rplan(nstage, ncol_r), eval_param, stats(x2f_nstats), xf(ldxf, nvec)
  type(x2f_status) :: status(nvec)
  character(len=300) :: message
  integer :: ierr, nproc, j, k, s, wrong, all_wrong, during(nstage)
  integer :: failed, mine
  integer(c_long_long) :: total

  call mpi_init(ierr)
  call mpi_comm_rank(mpi_comm_world, rank, ierr)
  call mpi_comm_size(mpi_comm_world, nproc, ierr)
  chosen = nproc - 1
  iplan = 0
  rplan = 0
  iplan(1, 1:7) = [1, x2f_random, 0, 1, 0, 1, -1]
  iplan(2, 1:7) = [2, x2f_dynamic, 3, 1, 0, 1, -1]
  eval_mode = 0
  eval_param = 0
  do j = 1, nvec
    xf(1, j) = rank * nvec + j - 1
  end do

  call x2f_run(0, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, ncol_i, ncol_r, eval_mode, &
               eval_param, sleeping, c_loc(rank), stats, status, rc, message=message, &
               progress=record, progress_rank=chosen, progress_interval=0.01_c_double)
  wrong = wrong_data
  if (rc /= x2f_ok) then
    print '(a)', 'run refused: '//trim(message)
    wrong = wrong + 1
  end if
  total = int(nvec, c_long_long) * nproc
  mine = count(status%succeeded == 0)
  call mpi_allreduce(mine, failed, 1, mpi_integer, mpi_sum, mpi_comm_world, ierr)
  if (failed /= total / 3) wrong = wrong + 1

  during = 0
  do k = 1, nseen
    if (seen(k)%done + seen(k)%failed + seen(k)%left /= total .or. seen(k)%total /= total) &
      wrong = wrong + 1
    if (seen(k)%stage_end == 0) then
      s = seen(k)%stage
      during(s) = during(s) + 1
      if (seen(k)%in_flight < 0 .or. seen(k)%in_flight > nproc) wrong = wrong + 1
    else if (seen(k)%in_flight /= 0) then
      wrong = wrong + 1
    end if
  end do
  do k = 2, nseen
    if (seen(k)%done < seen(k - 1)%done .or. seen(k)%failed < seen(k - 1)%failed .or. &
        seen(k)%left > seen(k - 1)%left .or. seen(k)%stage < seen(k - 1)%stage) &
      wrong = wrong + 1
  end do
  if (rank == chosen) then
    if (any(during <= 1)) wrong = wrong + 1
  else if (any(during /= 0)) then
    wrong = wrong + 1
  end if
  if (nseen == 0) then
    wrong = wrong + 1
  else if (seen(nseen)%stage_end /= 1 .or. seen(nseen)%stage /= nstage .or. &
           seen(nseen)%failed /= failed .or. seen(nseen)%done /= total - failed .or. &
           seen(nseen)%left /= 0) then
    wrong = wrong + 1
  end if
  if (wrong /= 0) print '(a, i0, a, i0, a, 2(1x, i0))', 'rank ', rank, ': ', wrong, &
    ' checks failed; calls during the stages:', during

  call mpi_allreduce(wrong, all_wrong, 1, mpi_integer, mpi_sum, mpi_comm_world, ierr)
  if (rank == 0 .and. all_wrong == 0) print '(a)', 'progress run: ok'
  call mpi_finalize(ierr)
end program progress_run
