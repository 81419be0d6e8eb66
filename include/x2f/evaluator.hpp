/// @file evaluator.hpp
/// @brief The C++ interface of x2f: an Evaluator object that runs any callable on the columns
/// of an array over an MPI communicator, with a status per vector and collective exceptions.
///
/// @code
///   x2f::Evaluator ev(MPI_COMM_WORLD);
///   x2f::StagePlan plan(nx);
///   plan.add(x2f::Stage::random().group(1).setup()).add(x2f::Stage::loclev().group(2).setup());
///   std::vector<double> xf(ldxf * nvec);           // column j holds vector j in rows 1..nx
///   double scale = 2.0;
///   x2f::Report r = ev.run(plan, x2f::Columns(xf, ldxf, nx, nf), [&](const x2f::Task& t) {
///     t.f[0] = scale * t.x[0];
///     return std::isfinite(t.f[0]);                // true: success
///   });
///   // rows 1..nf of column j now hold the result of vector j; r.outcomes[j - 1] says how it went
/// @endcode
///
/// Every process of the evaluator's communicator calls Evaluator::run at the same time with the
/// same plan and its own columns (the number of columns may differ, 0 included). Before any
/// stage runs, every argument and the whole plan are checked and the processes agree on the
/// verdict with one collective: either all of them go on, or all of them throw the same
/// x2f::Error. Nothing in this interface stops the process or returns early.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"  // beside this header, in the source tree as where installed
#include "plan.hpp"
#include "x2f.h"

namespace x2f {

/// @brief One evaluation, as the callable sees it. Valid only during the call.
struct Task {
  /// The vector: rows 1..nx of its column (x[0] is row 1).
  std::span<const double> x;
  /// The result, ldxf values: rows 1..nf (f[0] .. f[nf - 1]) are the results, for the
  /// callable to write (they hold nothing defined on entry); the rows below start as the
  /// column's. They are the column itself, under evaluation where the vector is: x is a copy,
  /// so writing f never changes x. When the callable returns true, these ldxf values are the
  /// column; on failure the column gets its input back.
  std::span<double> f;
  /// Rank, in the evaluator's communicator, of the process that owns the vector.
  int owner = 0;
  /// 1-based column of the vector in the owner's array, in the owner's (caller's) order, when
  /// the run asks for it (RunOptions::want_columns, the default) or in a dynamic stage; 0 in a
  /// static stage of a run that does not ask.
  int column = 0;
  /// 1-based stage of the plan being run.
  int stage = 0;
  /// Stage group of that stage (Stage::group).
  int group = 0;
  /// Evaluation settings of the stage, as the group callback left them (RunOptions).
  int eval_mode = 0;
  /// Evaluation settings of the stage, as the group callback left them (RunOptions).
  double eval_param = 0.0;
  /// Which evaluation of the vector in this run this is: 1 for the first, 2 for the first
  /// retry (in a later stage, or within a dynamic stage on another process), and so on. It
  /// counts one evaluation per earlier static stage and Stage::dynamic's limit (at most the
  /// processes of its communicator) per earlier dynamic stage, as a vector reaches a stage only
  /// after failing every one of them; attempts recorded in a journal by earlier runs are not
  /// counted.
  int attempt = 1;
};

/// @brief What the evaluator accepts as the evaluation: any callable (lambda with captures,
/// function object, std::function, function) invocable with a const Task& and returning
/// exactly bool: true for a successful evaluation, false for a failed one. An exception that
/// escapes it is a failure of that vector, with the exception's type and message kept in its
/// Outcome.
// clang-format off
template <class F>
concept TaskFunction = std::invocable<F&, const Task&> &&
                       std::same_as<std::invoke_result_t<F&, const Task&>, bool>;
// clang-format on

namespace detail {

/// @brief A block of tasks for TaskRef::each: columns next .. ncol - 1 of a block, each
/// evaluated in place, its input read from a copy that gives the column back on failure.
struct TaskRun {
  Task& task;             ///< the task handed to the callable; x, f and column set per column
  double* f;              ///< the block's columns, ld doubles each, evaluated in place
  double* saved;          ///< ld doubles: the column under evaluation as it came, Task::x
  std::size_t ld;         ///< doubles per column
  std::size_t nx;         ///< components of an input
  const int* columns;     ///< owner's column of each column of the block, or null (Task::column 0)
  unsigned char* failed;  ///< per column of the block: 0 when the callable returned true, else 1
  int next;               ///< the first column still to evaluate
  int ncol;               ///< columns in the block
  const std::atomic<bool>* stop;  ///< once set, the columns left fail uncalled; may be null
};

}  // namespace detail

/// @brief A non-owning, type-erased reference to a TaskFunction. Built implicitly from the
/// callable at the call of Evaluator::run; it must not outlive the callable.
class TaskRef {
 public:
  /// Refers to @p fn (an object, or a function).
  // clang-format off
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, TaskRef> && TaskFunction<F>)
  TaskRef(F&& fn) noexcept {  // NOLINT(google-explicit-constructor): a reference, built in place
    // clang-format on
    using Fn = std::remove_reference_t<F>;
    if constexpr (std::is_function_v<Fn>) {
      target_.fn = reinterpret_cast<void (*)()>(&fn);
    } else {
      target_.obj = const_cast<void*>(static_cast<const void*>(std::addressof(fn)));
    }
    call_ = [](Target t, const Task& task) -> bool { return std::invoke(callable<Fn>(t), task); };
    each_ = &each_of<Fn>;
  }
  /// Calls the callable.
  bool operator()(const Task& task) const { return call_(target_, task); }
  /// Calls the callable on the columns of @p run from run.next on, in one loop compiled for
  /// the callable; stops at a column whose call threw, with run.next at it, and gives back
  /// the exception (null once every column was evaluated).
  std::exception_ptr each(detail::TaskRun& run) const { return each_(target_, run); }

 private:
  union Target {
    void* obj;
    void (*fn)();
  };

  template <class Fn>
  static Fn& callable(Target t) {
    if constexpr (std::is_function_v<Fn>) {
      return *reinterpret_cast<Fn*>(t.fn);
    } else {
      return *static_cast<Fn*>(t.obj);
    }
  }

  template <class Fn>
  static std::exception_ptr each_of(Target t, detail::TaskRun& r) {
    Fn& fn = callable<Fn>(t);
    for (; r.next < r.ncol; ++r.next) {
      const std::size_t k = static_cast<std::size_t>(r.next);
      if (r.stop != nullptr && r.stop->load(std::memory_order_acquire)) {
        r.failed[k] = 1;
        continue;
      }
      double* column = r.f + k * r.ld;
      std::copy_n(column, r.ld, r.saved);
      r.task.x = {r.saved, r.nx};
      r.task.f = {column, r.ld};
      r.task.column = r.columns != nullptr ? r.columns[k] : 0;
      bool ok = false;
      try {
        ok = std::invoke(fn, std::as_const(r.task));
      } catch (...) {
        r.failed[k] = 1;
        std::copy_n(r.saved, r.ld, column);
        return std::current_exception();
      }
      r.failed[k] = ok ? 0 : 1;
      if (!ok) std::copy_n(r.saved, r.ld, column);
    }
    return nullptr;
  }

  Target target_{};
  bool (*call_)(Target, const Task&) = nullptr;
  std::exception_ptr (*each_)(Target, detail::TaskRun&) = nullptr;
};

/// @brief A block of columns that one call evaluates: a process's own share of a stage, or one
/// block of vectors received from another process. Valid only during the call.
struct Block {
  /// Column k (0-based) of the block starts at x + k * ld; its rows 1..nx are the vector. A
  /// copy of the block's columns on entry, apart from f.
  const double* x = nullptr;
  /// ld doubles per column, column k at f + k * ld: the block's columns, holding their input
  /// on entry, for the callable to write the results into (rows 1..nf of each column). Column
  /// k keeps what the callable wrote when ok[k] is set, and gets its input back otherwise.
  double* f = nullptr;
  /// Doubles from one column to the next, in x and in f.
  int ld = 0;
  /// Components of an input vector.
  int nx = 0;
  /// Columns in the block (at least 1).
  int ncol = 0;
  /// Rank, in the evaluator's communicator, of the process that owns every vector of the block.
  int owner = 0;
  /// 1-based column of each vector in the owner's array, in the owner's (caller's) order, as
  /// Task::column has it; empty in a static stage of a run that does not ask for the columns.
  std::span<const int> columns;
  /// 1-based stage of the plan being run.
  int stage = 0;
  /// Stage group of that stage (Stage::group).
  int group = 0;
  /// Evaluation settings of the stage, as the group callback left them (RunOptions).
  int eval_mode = 0;
  /// Evaluation settings of the stage, as the group callback left them (RunOptions).
  double eval_param = 0.0;
  /// Task::attempt of every vector of the block: the vectors of one block are all at the same
  /// attempt.
  int attempt = 1;
  /// One per column, false on entry: set ok[k] for each column evaluated successfully.
  std::span<bool> ok;
  /// Empty on entry: append (k, message) for a column k (0-based) that failed with a message
  /// to keep; it becomes the vector's Outcome::error, as the message of an exception out of a
  /// per-vector callable would.
  std::vector<std::pair<int, std::string>>* errors = nullptr;
  /// Empty on entry: append (k, error) for a column k (0-based) that failed with an error of
  /// a known type (a binding's exception, with its traceback); it becomes the vector's
  /// Outcome::thrown (its rank, when left -1, is this process's). Taken after errors.
  std::vector<std::pair<int, VectorError>>* failures = nullptr;

  /// For a block evaluated column by column: says, once ok[k] is set, that column k's
  /// evaluation is over, so that the progress shown during a stage follows the block's columns
  /// (nothing when none is shown). The columns of a block that never calls it count at the
  /// block's end.
  void evaluated(int k) const {
    if (report != nullptr) report(report_to, ok[static_cast<std::size_t>(k)]);
  }
  /// Set by the evaluator: where evaluated() reports.
  void (*report)(void*, bool) = nullptr;
  /// Set by the evaluator: what evaluated() reports to.
  void* report_to = nullptr;
};

/// @brief The block form of the evaluation: any callable invocable with a const Block& and
/// returning void. It is called once per contiguous block of columns that a process evaluates
/// in a stage, so that a whole block can be evaluated with vectorised code (or a loop that
/// holds a resource, such as an interpreter's lock, once per block). An exception that escapes
/// it is a failure of every vector of the block, with the exception's message kept.
template <class F>
concept BlockFunction =
    std::is_invocable_v<F&, const Block&> && std::is_void_v<std::invoke_result_t<F&, const Block&>>;

/// @brief A non-owning, type-erased reference to a BlockFunction, as TaskRef is to a
/// TaskFunction.
class BlockRef {
 public:
  /// Refers to @p fn (an object, or a function).
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, BlockRef> && BlockFunction<F>) BlockRef(F&& fn)
  noexcept  // NOLINT(google-explicit-constructor): a reference, built in place
  {
    using Fn = std::remove_reference_t<F>;
    if constexpr (std::is_function_v<Fn>) {
      target_.fn = reinterpret_cast<void (*)()>(&fn);
      call_ = [](Target t, const Block& block) { reinterpret_cast<Fn*>(t.fn)(block); };
    } else {
      target_.obj = const_cast<void*>(static_cast<const void*>(std::addressof(fn)));
      call_ = [](Target t, const Block& block) { std::invoke(*static_cast<Fn*>(t.obj), block); };
    }
  }
  /// Calls the callable.
  void operator()(const Block& block) const { call_(target_, block); }

 private:
  union Target {
    void* obj;
    void (*fn)();
  };
  Target target_{};
  void (*call_)(Target, const Block&) = nullptr;
};

/// @brief The caller's columns: contiguous storage of @c ncol columns of @c ld doubles each,
/// column-major; column j (1-based) holds vector j in rows 1..nx and gets its result in rows
/// 1..nf. The evaluator works in place: vectors leave and results land in these columns, and
/// when Evaluator::run returns every column again belongs to the vector that was there on
/// entry, all @c ld rows of it.
struct Columns {
  /// First double of column 1.
  double* data = nullptr;
  /// Leading dimension: doubles per column (at least nx and nf); every message carries whole
  /// columns of ld doubles.
  int ld = 0;
  /// Number of columns (vectors) this process holds; 0 is allowed.
  int ncol = 0;
  /// Components of an input vector: rows 1..nx.
  int nx = 0;
  /// Components of a result: rows 1..nf.
  int nf = 0;
  /// Doubles the storage holds (ld * ncol for the pointer form); run checks that the columns
  /// fit.
  std::size_t size = 0;

  Columns() = default;
  /// @p columns columns of @p rows doubles starting at @p base; @p inputs and @p results are
  /// nx and nf.
  Columns(double* base, int rows, int columns, int inputs, int results)
      : data(base), ld(rows), ncol(columns), nx(inputs), nf(results), size(extent(rows, columns)) {}
  /// All of @p storage (a std::vector<double>, an array, a span) as columns of @p rows
  /// doubles: ncol = size / ld; run refuses storage that is not a whole number of columns.
  Columns(std::span<double> storage, int rows, int inputs, int results)
      : data(storage.data()),
        ld(rows),
        ncol(rows > 0 ? static_cast<int>(storage.size() / static_cast<std::size_t>(rows)) : 0),
        nx(inputs),
        nf(results),
        size(storage.size()) {}

  /// Column @p j (1-based), all ld rows.
  std::span<double> column(int j) const {
    return {data + static_cast<std::ptrdiff_t>(j - 1) * ld, static_cast<std::size_t>(ld)};
  }
  /// Row @p i of column @p j, both 1-based.
  double& operator()(int i, int j) const {
    return data[static_cast<std::ptrdiff_t>(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld];
  }

 private:
  static std::size_t extent(int ld, int ncol) {
    return ld > 0 && ncol > 0 ? static_cast<std::size_t>(ld) * static_cast<std::size_t>(ncol) : 0;
  }
};

/// @brief How one of this process's vectors fared, after the last stage of a run.
struct Outcome {
  /// True when an evaluation of the vector succeeded; its column then holds the result.
  /// False when every attempt failed (or none was made): the column holds the input.
  bool succeeded = false;
  /// Evaluations of the vector in this run, over all stages.
  int attempts = 0;
  /// Rank, in the evaluator's communicator, of the process that evaluated the vector last;
  /// -1 when it was never evaluated.
  int last_rank = -1;
  /// For a vector that did not succeed: the message of the latest exception that its
  /// evaluation threw (what() of a std::exception, "unknown exception" otherwise); empty when
  /// no attempt threw or when the vector succeeded.
  std::string error;
  /// That latest exception in full (thrown.message is error): its type, its traceback when a
  /// binding kept one, and the rank that evaluated; empty fields and rank -1 when none threw.
  VectorError thrown;
  /// True when the outcome comes from the journal (RunOptions::journal) and this run did not
  /// evaluate the vector: its result rows were filled from a record of an earlier run (or, with
  /// RunOptions::journal_keep_failed, its recorded attempts all failed).
  bool journaled = false;
};

class OutcomeLedger;

namespace detail {

/// @brief The allocator of the outcome arrays: a resize leaves the new elements uninitialised,
/// as the run that fills them writes every one (most often with the first stage's attempts).
template <class T>
struct NoInit : std::allocator<T> {
  /// @brief The same allocator for elements of another type.
  template <class U>
  struct rebind {
    using other = NoInit<U>;  ///< the allocator of U
  };
  NoInit() = default;
  /// Made from the allocator of another type: it holds nothing.
  template <class U>
  NoInit(const NoInit<U>& /*other*/) noexcept {}  // NOLINT(google-explicit-constructor)
  /// A new element without a value: default-initialised, so nothing is written.
  template <class U>
  void construct(U* p) noexcept {
    std::uninitialized_default_construct_n(p, 1);
  }
  /// A new element made from its arguments, as the standard allocator makes it.
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    std::construct_at(p, std::forward<A>(a)...);
  }
};

}  // namespace detail

/// @brief The outcomes of one process's vectors, held compactly: a contiguous array per field
/// (one byte and two ints per vector, for bindings and bulk checks), the error messages apart.
/// Element j - 1 is column j's Outcome, handed out by value.
class Outcomes {
 public:
  /// Iterates the outcomes in column order, each by value.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;  ///< read once, in order
    using value_type = Outcome;                         ///< what it reads
    using difference_type = std::ptrdiff_t;             ///< distance between two
    using pointer = void;                               ///< none: outcomes come by value
    using reference = Outcome;                          ///< an outcome, by value
    iterator() = default;
    /// At column @p j + 1 of @p of.
    iterator(const Outcomes* of, std::size_t j) : of_(of), j_(j) {}
    /// The outcome of the current column.
    Outcome operator*() const { return (*of_)[j_]; }
    /// On to the next column.
    iterator& operator++() {
      ++j_;
      return *this;
    }
    /// On to the next column; the iterator as it was.
    iterator operator++(int) {
      iterator before = *this;
      ++j_;
      return before;
    }
    /// Whether both stand at the same column.
    bool operator==(const iterator& other) const { return j_ == other.j_; }

   private:
    const Outcomes* of_ = nullptr;
    std::size_t j_ = 0;
  };

  Outcomes() = default;
  /// @p n vectors, none evaluated yet.
  explicit Outcomes(std::size_t n)
      : succeeded_(n, 0), attempts_(n, 0), last_rank_(n, -1), journaled_(n, 0) {}

  /// Number of columns.
  std::size_t size() const { return succeeded_.size(); }
  /// Whether there is none.
  bool empty() const { return succeeded_.empty(); }
  /// The outcome of column j + 1.
  Outcome operator[](std::size_t j) const {
    return {.succeeded = succeeded_[j] != 0,
            .attempts = attempts_[j],
            .last_rank = last_rank_[j],
            .error = error(j),
            .thrown = thrown(j),
            .journaled = journaled_[j] != 0};
  }
  /// At column 1.
  iterator begin() const { return {this, 0}; }
  /// Past the last column.
  iterator end() const { return {this, size()}; }

  /// Outcome::succeeded of every column, 1 or 0.
  std::span<const unsigned char> succeeded() const { return succeeded_; }
  /// Outcome::attempts of every column.
  std::span<const int> attempts() const { return attempts_; }
  /// Outcome::last_rank of every column.
  std::span<const int> last_rank() const { return last_rank_; }
  /// Outcome::journaled of every column, 1 or 0.
  std::span<const unsigned char> journaled() const { return journaled_; }
  /// Outcome::error of column j + 1.
  const std::string& error(std::size_t j) const {
    static const std::string none;
    const auto it = errors_.find(j);
    return it == errors_.end() ? none : it->second;
  }
  /// Every Outcome::error that is not empty, by column - 1 (as j in error(j)), in column order.
  const std::map<std::size_t, std::string>& errors() const { return errors_; }
  /// Outcome::thrown of column j + 1.
  VectorError thrown(std::size_t j) const {
    const auto it = thrown_.find(j);
    return it == thrown_.end() ? VectorError{} : it->second;
  }
  /// Every Outcome::thrown of a column that has an error, keyed as errors().
  const std::map<std::size_t, VectorError>& thrown() const { return thrown_; }

 private:
  friend class OutcomeLedger;
  template <class T>
  using Array = std::vector<T, detail::NoInit<T>>;
  Array<unsigned char> succeeded_;
  Array<int> attempts_;
  Array<int> last_rank_;
  Array<unsigned char> journaled_;
  std::map<std::size_t, std::string> errors_;
  std::map<std::size_t, VectorError> thrown_;
};

/// @brief The clocks behind a run's statistics (RunOptions::timing).
enum class Timing : std::uint8_t {
  /// The cpu fields hold this process's processor time and the wall fields the counting clock
  /// (100-microsecond ticks of the time of day), as x2f_mpi's statistics do. Each processor
  /// time reading is a system call, about a microsecond, some 20 of them per stage.
  processor,
  /// The cpu fields hold elapsed time of the steady clock (tens of nanoseconds a reading), the
  /// wall fields the counting clock as for processor.
  wall,
  /// No clock is read: every time field is 0.
  none,
};

/// @brief CPU and wall time of one phase of a stage, in seconds.
struct PhaseTime {
  double cpu = 0.0;   ///< processor time of this process (StageStats::clock says which clock)
  double wall = 0.0;  ///< elapsed time
};

/// @brief Named statistics of one stage on this process. The static strategies fill every
/// field but the dynamic-stage ones, which they leave 0. A dynamic stage fills the counts
/// (kept: own vectors evaluated here; received: other processes' vectors evaluated here), the
/// whole stage's and the failure check's times and its own fields; its phases have no other
/// times. stats_array() turns a run's stages into the 100-slot statistics array that x2f_mpi
/// fills.
struct StageStats {
  Timing clock = Timing::processor;  ///< what the time fields hold (RunOptions::timing)
  int stage = 0;                     ///< 1-based stage number
  int group = 0;                     ///< stage group
  int strategy = 0;                  ///< strategy number 0..4, or X2F_DYNAMIC for a dynamic stage
  int todo = 0;                ///< own vectors still to do at the start of the stage (slot 34)
  int kept = 0;                ///< own vectors not sent to another process (slot 31)
  int received = 0;            ///< vectors of other processes evaluated here (slot 32)
  int left = 0;                ///< own vectors still to do after the stage (slot 33)
  PhaseTime whole;             ///< the stage (slots 1 and 21)
  PhaseTime distribution;      ///< the strategy's distribution (slots 4 and 24)
  PhaseTime first_sort;        ///< grouping the columns by target process (slots 5 and 25)
  PhaseTime serving;           ///< evaluating other processes' blocks (slots 2 and 22)
  PhaseTime failure_check;     ///< failure check and second sort (slots 6 and 26)
  double own_share_cpu = 0.0;  ///< CPU time evaluating the own share (slot 3)
  double wait_cpu = 0.0;     ///< CPU time waiting for incoming blocks (this stage's part of slot 9)
  double collect_cpu = 0.0;  ///< CPU time collecting the own results (slot 10)
  double complete_cpu = 0.0;  ///< CPU time completing the result sends (slot 11)
  /// Dynamic stage: evaluations made here of other processes' vectors.
  int evaluated_for_others = 0;
  /// Dynamic stage: own vectors that other processes took from this process's queue.
  int taken_by_others = 0;
  /// Dynamic stage: chunks of vectors this process took from others.
  int chunks = 0;
  /// Dynamic stage: seconds this process spent waiting for work.
  double wait_seconds = 0.0;
};

/// @brief The 100-slot statistics array (1-based slot k is element k - 1) as x2f_mpi fills it
/// for a call made of @p stages, in order: the per-stage slots of the last stage, the
/// stage-indexed slots of stages 1..8, and the sums over stages. The processor-time slots hold
/// what the stages' cpu fields hold: processor time only for stages timed with
/// Timing::processor, steady-clock time under Timing::wall, 0 under Timing::none (see
/// StageStats::clock). The wall slots of a run of the evaluator time each process's own stage,
/// with no barrier around it as x2f_mpi has.
std::array<double, X2F_NSTATS> stats_array(std::span<const StageStats> stages);

/// @brief What Evaluator::run hands back on every process.
struct Report {
  /// One per column of this process, in the caller's order: outcomes[j - 1] is column j's.
  Outcomes outcomes;
  /// One per stage that ran, in order.
  std::vector<StageStats> stages;
  /// The evaluation settings as the group callback left them after the last stage.
  int eval_mode = 0;
  /// The evaluation settings as the group callback left them after the last stage.
  double eval_param = 0.0;
  /// Journal records that failed their checksum or structure and were skipped (the same on
  /// every process: each reads every journal of the folder).
  long long journal_bad_records = 0;

  /// Number of this process's vectors that did not succeed.
  int failed() const;
  /// True when every vector of this process succeeded.
  bool all_succeeded() const { return failed() == 0; }
  /// stats_array() of this run's stages.
  std::array<double, X2F_NSTATS> stats() const { return stats_array(stages); }
  /// @brief A short text of this process's part of the run, one line each: the vectors,
  /// succeeded and failed (and how many the journal filled); per stage its strategy and
  /// group, its own vectors to do and left after it, the evaluations made here (own and
  /// other processes') and its time as StageStats holds it; then the failed vectors counted
  /// by the type of the exception they threw last (those that threw none apart), most
  /// frequent first, each with the first such column (1-based) and its message.
  std::string summary() const;
};

/// @brief The state of a run, handed to the progress callback: during a stage, on the process
/// RunOptions::progress_rank chose, about every RunOptions::progress_interval seconds; and
/// after each stage on every process of the evaluator's communicator (stage_end set). Counts
/// are of the whole job (all processes). During a stage they may lag behind by about one
/// interval, or on a process by the evaluation in progress when it takes longer, or by the
/// run of evaluations between two looks at its clock: as many as took about a millisecond
/// just before (up to 256; a stage starts at one). They never go backwards, and the call after
/// the last stage holds the outcomes: done vectors succeeded, failed ones did not.
struct Progress {
  int stage = 0;       ///< the stage running, or just finished (1-based)
  int nstage = 0;      ///< stages in the plan
  long long done = 0;  ///< vectors evaluated successfully (or filled from the journal)
  /// Vectors that failed for good: during the plan's last stage those whose attempt failed
  /// (unless the stage may retry them: a dynamic stage of several attempts, counted at its
  /// end), after it every vector left.
  long long failed = 0;
  long long left = 0;   ///< vectors still to do: total - done - failed
  long long total = 0;  ///< vectors of the whole job, those a journal filled included
  /// Evaluations in progress over the whole job, as each process last told: one for each
  /// process busy evaluating (it told between two evaluations, not while waiting for work or
  /// for the others); -1 when it cannot be known (a block callable that tells nothing before
  /// its block's end, see Block::evaluated); 0 after a stage.
  long long in_flight = 0;
  double seconds = 0.0;   ///< wall time of the stage so far on this process
  double elapsed = 0.0;   ///< wall time of the run so far on this process
  int rank = 0;           ///< this process's rank in the evaluator's communicator
  bool stage_end = true;  ///< true after a stage, false during one
};

/// @brief The progress callback. Its calls during a stage cost no wait: the counts come from
/// a non-blocking sum that every process starts at the interval and tests between evaluations
/// and while it waits. At a stage's end these sums go on until every process has finished it;
/// the last brings the job-wide counts for the calls after the stage, and one small collective
/// agrees on whether the callback threw (after the last stage, unless a stop request is set, it
/// runs while the columns come back in the caller's order). With calls after stages only (a
/// progress_interval of 0 or less) one more small collective sums the counts. None of this is
/// done when no progress callback is set.
using ProgressFunction = std::function<void(const Progress&)>;

/// @brief A ready-made progress callback: on the process of rank @p rank (in the evaluator's
/// communicator) it shows on standard error the done fraction, the vectors done, failed and
/// left, the rate, the elapsed time and an estimate of the time left. On a terminal it keeps
/// one line up to date and ends it after the last stage; otherwise (a batch log) it writes a
/// line after each stage and, during a stage, at most one every @p log_every seconds. The
/// other processes print nothing.
ProgressFunction progress_bar(int rank = 0, double log_every = 10.0);

/// @brief Stage-group callback: called with the group number at the first stage and whenever
/// the group changes from one stage to the next; it may change the evaluation settings that
/// the stages of that group hand to the callable.
using GroupFunction = std::function<void(int igroup, int& eval_mode, double& eval_param)>;

/// @brief A request to end a run early, made from the callable, a callback, another thread or
/// a signal handler (setting `asked` is lock-free). Hand it to a run in RunOptions::stop.
struct StopRequest {
  /// Set to ask the run to end; the run never clears it.
  std::atomic<bool> asked{false};
  /// Why, named in the run's error; when used, written before `asked` is set, and only from a
  /// thread (not a signal handler).
  std::string reason;

  /// Writes @p why, then sets `asked`.
  void ask(std::string why) {
    reason = std::move(why);
    asked.store(true, std::memory_order_release);
  }
};

/// @brief Optional settings of one run.
struct RunOptions {
  /// Evaluation settings at the start of the run (the group callback may change them).
  int eval_mode = 0;
  /// Evaluation settings at the start of the run (the group callback may change them).
  double eval_param = 0.0;
  /// Stage-group callback; none when empty. An exception from it ends the run on every
  /// process with x2f::Error (one small collective per group change, made only when it is set).
  GroupFunction group;
  /// Progress callback; none when empty. An exception from it ends the run on every process
  /// with x2f::Error at the end of the stage (and it is not called again).
  ProgressFunction progress;
  /// Folder of the journal of evaluations; none when empty. Each process writes a file of its
  /// own there, recording every evaluation it makes; a run given a folder that holds journals
  /// first fills every column whose vector has a successful record and evaluates only the
  /// rest. A folder that cannot be written, journals of another nx, nf or run name, or a folder
  /// that another running job writes make run throw x2f::Error on every process before any
  /// stage. See docs/journal.md.
  std::string journal;
  /// Name of the run, part of every vector's key: journals of another name are refused.
  std::string journal_name;
  /// Longest time, in milliseconds, between two commits of a process's journal while its
  /// evaluations come in (each stage's end commits as well): a kill loses at most that much.
  int journal_commit_ms = 1000;
  /// Keep the vectors whose recorded attempts all failed as failed (journaled), instead of
  /// evaluating them again.
  bool journal_keep_failed = false;
  /// Whether the callable reads Task::column (Block::columns): the owner's column of each
  /// vector then travels ahead of every block a process sends. Every process passes the same.
  bool want_columns = true;
  /// The clocks of the statistics; Timing::none reads none. The steady clock by default: a
  /// stage reads its clock some 20 times, which in processor time (a system call each) would
  /// cost a small run more than its messages.
  Timing timing = Timing::wall;
  /// A way to end the run; none when null (every process sets one or none). It is read before
  /// each evaluation: once asked, this process calls the callable no more, and the vectors it
  /// would have evaluated fail. After each stage the processes agree on it (one small
  /// collective per stage, made only when it is set): when it was asked on some process, the
  /// run ends on every process with x2f::Error, "stage S: the run was asked to stop on rank R:
  /// reason", naming the lowest such rank. The other processes finish their share of the stage
  /// first: a stage is not cut short.
  StopRequest* stop = nullptr;
  /// Seconds that a process waits for the others in the run's agreement (before any stage), or
  /// at the start of a stage after the first, before it reports on standard error which ranks
  /// have not arrived; the reports repeat after 2, 4, ... times as long. In the agreement rank 0
  /// names the missing ranks and another rank, which cannot tell, says that it waits for rank
  /// 0's answer; at a stage's start the lowest rank that waits names them, as ranks of the
  /// evaluator's communicator. 0 or less: no report. The values are each process's own, but
  /// whether the stages' starts are watched (wait_report or wait_limit above 0, and more than
  /// one stage) must be the same on every process: a watched start is a barrier.
  double wait_report = 60.0;
  /// Seconds after which rank 0 ends that wait (at a stage's start, the lowest rank that waits):
  /// the processes that arrived throw x2f::Error naming the ranks that did not, and so does a
  /// process that comes to a stage's start after that. In the agreement another rank ends its
  /// own wait at twice its limit, when no answer came (rank 0 absent); at a stage's start one
  /// ends it a limit after its own when no word came. They cannot run collectively on the
  /// evaluator's communicator any more (the step's messages to the absent stay unanswered).
  /// 0: no limit.
  double wait_limit = 0.0;
  /// Called now and then (about every 50 ms) while this process waits for others during the
  /// run, on the run's thread; none when empty. With it the run's waits test their messages
  /// instead of blocking inside MPI, so that it may look for a signal, ask `stop`, or end the
  /// job (MPI_Abort) when a wait lasts too long. It must not throw. Every process sets one or
  /// none (the collectives then take their non-blocking forms, which match only each other).
  /// It holds for this run only: a run inside one of its callables waits as its own options
  /// say, and x2f_mpi always blocks.
  std::function<void()> while_waiting;
  /// The process (rank in the evaluator's communicator) whose progress callback is called
  /// during stages; every process must give the same.
  int progress_rank = 0;
  /// Seconds between two calls during a stage, at least; 0 or less: calls after each stage
  /// only. Every process must give the same sign.
  double progress_interval = 0.5;
};

/// False for every type: the condition of a static_assert that fires only when instantiated.
template <class>
inline constexpr bool kWrongCallable = false;

/// @brief Evaluates a callable on the columns of every process of a communicator, in stages.
///
/// The evaluator owns all its state (set-ups, strategy records, generator, statistics-file
/// counters), so several evaluators, on the same or on different communicators, work side by
/// side. State carries over from one run to the next as in x2f_mpi: a stage without setup()
/// whose strategy is that of the latest set-up continues it. A stage whose communicator is not
/// the one of the latest set-up always starts a new set-up.
///
/// Stages without a communicator of their own (Stage::communicator) run on the evaluator's
/// communicator; one with an integer handle (Stage::comm) runs on MPI_Comm_f2c of it. The
/// statistics file is written when the plan asks for it (Stage::stats_every), one per process
/// as for x2f_mpi; all evaluators of a process append to the same file.
///
/// Movable, not copyable. A moved-from evaluator may only be destroyed or assigned to.
class Evaluator {
 public:
  /// Collective over @p comm: the evaluator works on a duplicate of it, so its messages never
  /// meet the caller's. Throws x2f::Error (on this process only) for MPI_COMM_NULL.
  explicit Evaluator(MPI_Comm comm);
  /// Frees the duplicate communicator (unless MPI is already finalised).
  ~Evaluator();
  /// Takes over @p other's communicator and state; @p other is left moved from.
  Evaluator(Evaluator&& other) noexcept;
  /// Frees this evaluator's communicator, then takes over @p other's.
  Evaluator& operator=(Evaluator&& other) noexcept;
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  /// The evaluator's communicator (its duplicate).
  MPI_Comm comm() const;
  /// This process's rank in the evaluator's communicator.
  int rank() const;
  /// Processes in the evaluator's communicator.
  int size() const;

  /// @brief Runs @p plan on @p xf with @p fn; collective over the evaluator's communicator.
  ///
  /// Every process calls it with the same plan, nx, nf and ld; ncol may differ. Checked
  /// before any stage, and agreed with one collective: the columns (ld >= nx, nf >= 1, storage
  /// that fits), the plan against nx, every stage communicator (one this process belongs to,
  /// within the evaluator's communicator), each preferred-processor phase's attempts against
  /// its communicator's size, the strata settings as the strategy will use them, and that all
  /// processes hold the same plan. A dynamic stage (Stage::dynamic) runs on its communicator
  /// like any other stage: see docs/dynamic.md for when to choose it.
  ///
  /// @return the outcomes and statistics of this process.
  /// @throws x2f::Error on every process, with the same message, for a bad argument or plan,
  /// or when the group or progress callback threw on some process; the columns then come back
  /// in the caller's order, each holding its input or its result.
  Report run(const StagePlan& plan, Columns xf, TaskRef fn, const RunOptions& options = {});

  /// @brief The same run with the block form of the evaluation: @p fn is called once per
  /// contiguous block of columns this process evaluates (its own share of a stage and each
  /// block it receives), instead of once per vector. Everything else is as for the run above.
  Report run(const StagePlan& plan, Columns xf, BlockRef fn, const RunOptions& options = {});

  /// A callable of neither form: refused at compile time with one message that says what
  /// the callable must accept and return (instead of a page on each form's constraints).
  // clang-format off
  template <class F>
    requires(!std::is_convertible_v<F&&, TaskRef> && !std::is_convertible_v<F&&, BlockRef>)
  Report run(const StagePlan&, Columns, F&&, const RunOptions& = {}) {
    // clang-format on
    static_assert(kWrongCallable<F>,
                  "x2f::Evaluator::run: the callable must be invocable as fn(const x2f::Task&) "
                  "and return bool (per vector: true for a success), or be invocable as "
                  "fn(const x2f::Block&) and return void (per block)");
    return {};
  }

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;

  /// @brief The block-form run for a binding that checks arguments of its own: @p fault, its
  /// finding on this process (empty when none), is agreed on with the run's own checks.
  friend Report run_with_fault(Evaluator& ev, const StagePlan& plan, Columns xf, BlockRef fn,
                               const RunOptions& options, const std::string& fault);
};

}  // namespace x2f
