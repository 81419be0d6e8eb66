! Fortran interface of the parallel evaluator, installed beside the module file x2f.mod so
! that the interface can be read: `use x2f` gives x2f_mpi (callbacks as procedures) and
! x2f_mpi_c (the C entry point as it stands, callbacks as C function pointers from c_funloc
! of bind(C) procedures). Communicators in iplan column 5 are the integer handles of the mpi
! module; 0 is the world communicator.
!
! x2f_run_c is the evaluator entry: the callback returns success (nonzero) or failure (0) and
! gets the caller's user data, every vector's outcome comes back in an x2f_status array, and a
! bad argument or plan makes every process return x2f_error with the same message instead of
! stopping. x2f_run takes the callbacks as procedures and the message as a character variable,
! and the journal of evaluations (a folder; see the guide of the journal) by its optional
! arguments; x2f_run_opts_c is the C entry with its options struct.

! The evaluator, its callback interfaces and the constants of its contract.
module x2f
  use, intrinsic :: iso_c_binding, only: c_int, c_long_long, c_double, c_char, c_funptr, &
                                         c_funloc, c_ptr, c_null_funptr, c_null_char, c_loc
  implicit none
  private
  public :: x2f_mpi, x2f_mpi_c, x2f_fcn, x2f_grpfcn
  public :: x2f_nstats, x2f_ncol_i_min, x2f_direction_col
  public :: x2f_no_sharing, x2f_random, x2f_local_level, x2f_stratified, x2f_preferred
  public :: x2f_run, x2f_run_c, x2f_task, x2f_status, x2f_task_fcn, x2f_group_fcn
  public :: x2f_dynamic, x2f_ok, x2f_error
  public :: x2f_run_opts_c, x2f_run_options, x2f_run_options_default
  public :: x2f_progress, x2f_progress_fcn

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
  integer(c_int), parameter :: x2f_dynamic = 5
  integer(c_int), parameter :: x2f_ok = 0, x2f_error = 1

  ! One evaluation (the C struct x2f_task): x and f point at nx and ldxf doubles; reach them
  ! with c_f_pointer(task%x, x, [task%nx]) and c_f_pointer(task%f, f, [task%ldxf]). attempt is
  ! which evaluation of the vector in this run this is: 1 for the first, 2 for the first retry.
  type, bind(C) :: x2f_task
    type(c_ptr) :: x, f
    integer(c_int) :: nx, ldxf, owner, column, stage, group, eval_mode
    real(c_double) :: eval_param
    integer(c_int) :: attempt
  end type x2f_task

  ! How one vector fared: succeeded 1 or 0, evaluations made, the rank that evaluated it last
  ! (-1 if none did), journaled 1 when it was filled from the journal and not evaluated.
  type, bind(C) :: x2f_status
    integer(c_int) :: succeeded, attempts, last_rank, journaled
  end type x2f_status

  ! The options of x2f_run_opts_c (the C struct x2f_run_options): journal and journal_name
  ! point at NUL-terminated strings or are null.
  type, bind(C) :: x2f_run_options
    type(c_ptr) :: journal, journal_name
    integer(c_int) :: journal_commit_ms, journal_keep_failed
    type(c_funptr) :: progress
    integer(c_int) :: progress_rank
    real(c_double) :: progress_interval
    integer(c_int) :: progress_bar
  end type x2f_run_options

  ! The state of a run handed to the progress callback (the C struct x2f_progress), counts of
  ! the whole job: vectors done (succeeded, or filled from the journal), failed for good, still
  ! to do and in all; evaluations in progress; the stage's and the run's wall time so far on
  ! this process; stage_end 1 after a stage (on every process), 0 during one.
  type, bind(C) :: x2f_progress
    integer(c_int) :: stage, nstage
    integer(c_long_long) :: done, failed, left, total, in_flight
    real(c_double) :: seconds, elapsed
    integer(c_int) :: rank, stage_end
  end type x2f_progress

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

    ! Evaluates one task into task%f: returns 1 for success, 0 for failure.
    integer(c_int) function x2f_task_fcn(task, user_data) bind(C)
      import :: c_int, c_ptr, x2f_task
      type(x2f_task), intent(in) :: task
      type(c_ptr), value :: user_data
    end function x2f_task_fcn

    ! Sets the evaluation settings for the stages of group igroup.
    subroutine x2f_group_fcn(igroup, eval_mode, eval_param, user_data) bind(C)
      import :: c_int, c_double, c_ptr
      integer(c_int), value :: igroup
      integer(c_int), intent(inout) :: eval_mode
      real(c_double), intent(inout) :: eval_param
      type(c_ptr), value :: user_data
    end subroutine x2f_group_fcn

    ! Told how the run is going: during each stage on process progress_rank, after each stage
    ! on every process.
    subroutine x2f_progress_fcn(progress, user_data) bind(C)
      import :: c_ptr, x2f_progress
      type(x2f_progress), intent(in) :: progress
      type(c_ptr), value :: user_data
    end subroutine x2f_progress_fcn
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

    integer(c_int) function x2f_run_c(comm, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, &
                                      ncol_i, ncol_r, eval_mode, eval_param, fcn, grpfcn, &
                                      user_data, stats, status, message, message_len) &
        bind(C, name="x2f_run_c")
      import :: c_int, c_double, c_char, c_funptr, c_ptr, x2f_status
      integer(c_int), value :: comm, nx, nf, ldxf, nvec, nstage, ncol_i, ncol_r, message_len
      real(c_double), intent(inout) :: xf(ldxf, *)
      integer(c_int), intent(in) :: iplan(*)
      real(c_double), intent(in) :: rplan(*)
      integer(c_int), intent(inout) :: eval_mode
      real(c_double), intent(inout) :: eval_param
      type(c_funptr), value :: fcn, grpfcn
      type(c_ptr), value :: user_data
      real(c_double), intent(out) :: stats(*)
      type(x2f_status), intent(out) :: status(*)
      character(kind=c_char), intent(out) :: message(*)
    end function x2f_run_c

    integer(c_int) function x2f_run_opts_c(comm, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, &
                                           ncol_i, ncol_r, eval_mode, eval_param, fcn, grpfcn, &
                                           user_data, stats, status, message, message_len, &
                                           options) bind(C, name="x2f_run_opts_c")
      import :: c_int, c_double, c_char, c_funptr, c_ptr, x2f_status, x2f_run_options
      integer(c_int), value :: comm, nx, nf, ldxf, nvec, nstage, ncol_i, ncol_r, message_len
      real(c_double), intent(inout) :: xf(ldxf, *)
      integer(c_int), intent(in) :: iplan(*)
      real(c_double), intent(in) :: rplan(*)
      integer(c_int), intent(inout) :: eval_mode
      real(c_double), intent(inout) :: eval_param
      type(c_funptr), value :: fcn, grpfcn
      type(c_ptr), value :: user_data
      real(c_double), intent(out) :: stats(*)
      type(x2f_status), intent(out) :: status(*)
      character(kind=c_char), intent(out) :: message(*)
      type(x2f_run_options), intent(in) :: options
    end function x2f_run_opts_c

    type(x2f_run_options) function x2f_run_options_default() &
        bind(C, name="x2f_run_options_default")
      import :: x2f_run_options
    end function x2f_run_options_default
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

  ! The evaluator entry with procedures: grpfcn may be left out; ierr is x2f_ok or x2f_error,
  ! and message (when present) receives the reason of an error, blank-padded. journal (when
  ! present and not blank) names the folder of the journal of evaluations: a second run with
  ! the same folder fills every vector that has a successful record and evaluates only the
  ! rest (status%journaled). journal_name is part of every vector's key, journal_commit_ms the
  ! longest time between two commits, journal_keep_failed keeps vectors whose recorded attempts
  ! all failed as failed. progress (when present) is called during each stage on process
  ! progress_rank (default 0) about every progress_interval seconds (default 0.5; 0: after
  ! stages only) and after each stage on every process, with user_data; progress_bar draws
  ! the ready-made bar on standard error of process progress_rank.
  subroutine x2f_run(comm, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, ncol_i, ncol_r, &
                     eval_mode, eval_param, fcn, user_data, stats, status, ierr, grpfcn, &
                     message, journal, journal_name, journal_commit_ms, journal_keep_failed, &
                     progress, progress_rank, progress_interval, progress_bar)
    integer(c_int), intent(in) :: comm, nx, nf, ldxf, nvec, nstage, ncol_i, ncol_r
    real(c_double), intent(inout) :: xf(ldxf, *)
    integer(c_int), intent(in) :: iplan(nstage, ncol_i)
    real(c_double), intent(in) :: rplan(nstage, ncol_r)
    integer(c_int), intent(inout) :: eval_mode
    real(c_double), intent(inout) :: eval_param
    procedure(x2f_task_fcn) :: fcn
    type(c_ptr), intent(in) :: user_data
    real(c_double), intent(out) :: stats(x2f_nstats)
    type(x2f_status), intent(out) :: status(*)
    integer(c_int), intent(out) :: ierr
    procedure(x2f_group_fcn), optional :: grpfcn
    character(len=*), intent(out), optional :: message
    character(len=*), intent(in), optional :: journal, journal_name
    integer(c_int), intent(in), optional :: journal_commit_ms
    logical, intent(in), optional :: journal_keep_failed
    procedure(x2f_progress_fcn), optional :: progress
    integer(c_int), intent(in), optional :: progress_rank
    real(c_double), intent(in), optional :: progress_interval
    logical, intent(in), optional :: progress_bar

    character(kind=c_char) :: cmsg(512)
    character(kind=c_char), allocatable, target :: cjournal(:), cname(:)
    type(x2f_run_options) :: options
    type(c_funptr) :: gptr

    gptr = c_null_funptr
    if (present(grpfcn)) gptr = c_funloc(grpfcn)
    options = x2f_run_options_default()
    if (present(journal)) then
      call c_string(journal, cjournal)
      options%journal = c_loc(cjournal)
    end if
    if (present(journal_name)) then
      call c_string(journal_name, cname)
      options%journal_name = c_loc(cname)
    end if
    if (present(journal_commit_ms)) options%journal_commit_ms = journal_commit_ms
    if (present(journal_keep_failed)) options%journal_keep_failed = merge(1, 0, journal_keep_failed)
    if (present(progress)) options%progress = c_funloc(progress)
    if (present(progress_rank)) options%progress_rank = progress_rank
    if (present(progress_interval)) options%progress_interval = progress_interval
    if (present(progress_bar)) options%progress_bar = merge(1, 0, progress_bar)
    ierr = x2f_run_opts_c(comm, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, ncol_i, ncol_r, &
                          eval_mode, eval_param, c_funloc(fcn), gptr, user_data, stats, status, &
                          cmsg, size(cmsg, kind=c_int), options)
    if (present(message)) call fortran_string(cmsg, message)
  end subroutine x2f_run

  ! text without its trailing blanks, NUL-terminated.
  subroutine c_string(text, c)
    character(len=*), intent(in) :: text
    character(kind=c_char), allocatable, intent(out) :: c(:)
    integer :: k

    allocate(c(len_trim(text) + 1))
    do k = 1, len_trim(text)
      c(k) = text(k:k)
    end do
    c(size(c)) = c_null_char
  end subroutine c_string

  ! A NUL-terminated C string into text, blank-padded.
  subroutine fortran_string(c, text)
    character(kind=c_char), intent(in) :: c(:)
    character(len=*), intent(out) :: text
    integer :: k

    text = ' '
    do k = 1, min(len(text), size(c))
      if (c(k) == c_null_char) exit
      text(k:k) = c(k)
    end do
  end subroutine fortran_string

end module x2f
