/*
 * Starts a command with posix_spawnp and collects its output, exit status and wall time.
 * run_command makes two pipes, lets SpawnSetup describe the child's side of them, closes its own
 * write ends and passes the read ends to Watch. Watch polls the pipes and a pidfd until the child
 * has exited, then kills the rest of its process group, reaps it and reads the remaining output.
 * The kill has to come before the reaping, because the group is addressed by the child's pid.
 */
#include "spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

extern char** environ;

namespace x2f::farm {

namespace {

using Clock = std::chrono::steady_clock;

// Output beyond this is dropped: a result is read from the end of the output or its keys.
constexpr std::size_t kKeepBytes = std::size_t{64} << 20;

// Sole owner of a file descriptor, closed on destruction; -1 means none. A move leaves -1 behind,
// so the same number is not closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string errno_text(int e) {
  return std::error_code(e, std::generic_category()).message();
}

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec keeps these descriptors out of the child; the copies that dup2 makes as 1 and 2 do
// not inherit the flag and stay open there.
Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  return {Fd(fds[0]), Fd(fds[1])};
}

// The attributes and file actions of one spawn, released with it.
class SpawnSetup {
 public:
  SpawnSetup(const Pipe& out, const Pipe& err, const std::string& workdir) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The action of these two signals cannot be changed, so they are left out of the set to reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // The MPI library may block or ignore signals (SIGPIPE above all); the child starts clean.
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    // Group 0 means a new group whose id is the child's own pid, which is what lets Watch signal
    // it with kill(-pid_).
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions_, err.write.get(), 2);
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions_, workdir.c_str());
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
};

// The pointers borrow from the strings, so the vector must stay alive and unchanged until the
// spawn call returns. The closing null marks the end of argv or envp.
std::vector<char*> pointers(const std::vector<std::string>& items) {
  std::vector<char*> p;
  for (const std::string& s : items) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

// Reads what is there; false at end of file.
bool drain(int fd, std::string& into) {
  std::array<char, 65536> buf{};
  for (;;) {
    // The descriptor must be non-blocking: only end of file or an error leaves this loop, and on a
    // blocking pipe the last read would hang while the child is quiet.
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n > 0) {
      // Once the limit is reached room is 0, but reading goes on, so the child never stalls on a
      // full pipe.
      const std::size_t room = kKeepBytes - std::min(kKeepBytes, into.size());
      into.append(buf.data(), std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

// Waits on the child's pipes and its pidfd, applying the time limit, until the child has
// exited; then kills what is left of its group and reads the pipes to their end.
class Watch {
 public:
  Watch(pid_t pid, Fd out, Fd err, const SpawnRequest& req)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)), req_(req), begin_(Clock::now()) {
    fcntl(out_.get(), F_SETFL, O_NONBLOCK);
    fcntl(err_.get(), F_SETFL, O_NONBLOCK);
    // Through syscall: the glibc 2.36 header declares it without C linkage.
    pidfd_ = Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  }

  void run(SpawnResult& r) {
    while (!exited_) step(r);
    kill(-pid_, SIGKILL);  // the group outlives its leader until reaped: no reuse yet
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    finish_reading(r);
    r.seconds = std::chrono::duration<double>(Clock::now() - begin_).count();
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  }

 private:
  double elapsed() const { return std::chrono::duration<double>(Clock::now() - begin_).count(); }

  // Without a pidfd (kernels before 5.3) the exit is looked for every 10 ms, without reaping.
  bool has_exited() const {
    // With WNOHANG, waitid also returns 0 when nothing has exited; si_pid then stays 0, which is
    // why it is compared with the pid. WNOWAIT leaves the child for the waitpid in run.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  // The poll timeout in milliseconds; -1 waits without limit. With a timeout of 10 and a grace of
  // 2, at 11.5 s after SIGTERM the next deadline is 12, giving 500 + 1 = 501 ms. The added 1 makes
  // up for truncation, which would otherwise turn the last fraction of a millisecond into a busy
  // loop of zero waits.
  int wait_ms() const {
    if (pidfd_.get() < 0) return 10;
    if (req_.timeout <= 0) return -1;
    const double next = terminated_ ? req_.timeout + req_.grace : req_.timeout;
    if (killed_) return 100;
    return std::max(0, static_cast<int>((next - elapsed()) * 1000.0) + 1);
  }

  void enforce_limit(SpawnResult& r) {
    if (req_.timeout <= 0 || elapsed() < req_.timeout) return;
    if (!terminated_) {
      // Set once and kept, so a command that reacts to SIGTERM by exiting with 0 still counts as
      // timed out.
      r.timed_out = terminated_ = true;
      kill(-pid_, SIGTERM);
    } else if (!killed_ && elapsed() >= req_.timeout + req_.grace) {
      killed_ = true;
      kill(-pid_, SIGKILL);
    }
  }

  void step(SpawnResult& r) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    // Slot 0 is the pidfd even when there is none: poll skips a negative descriptor and leaves its
    // revents at 0.
    fds[n++] = {pidfd_.get(), POLLIN, 0};
    if (out_.get() >= 0) fds[n++] = {out_.get(), POLLIN, 0};
    if (err_.get() >= 0) fds[n++] = {err_.get(), POLLIN, 0};
    const int ready = poll(fds.data(), n, wait_ms());
    // Any poll error but an interruption ends the watch; run then kills the group, so its waitpid
    // does not wait on a command still running.
    if (ready < 0 && errno != EINTR) exited_ = true;
    for (nfds_t i = 1; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = fds[i].fd == out_.get() ? out_ : err_;
      // A pipe at its end is closed and left out of the next poll, since its hang-up would make
      // every poll return at once.
      if (!drain(fd.get(), fd.get() == out_.get() ? r.out : r.err)) fd.reset();
    }
    if ((fds[0].revents & POLLIN) != 0 || (pidfd_.get() < 0 && has_exited())) exited_ = true;
    enforce_limit(r);
  }

  // The group is dead: its pipes end as soon as the kernel has closed its files.
  void finish_reading(SpawnResult& r) {
    // The wait is bounded because a process that moved to another group survives the kill and may
    // hold a write end open.
    const auto until = Clock::now() + std::chrono::seconds(1);
    while ((out_.get() >= 0 || err_.get() >= 0) && Clock::now() < until) {
      std::array<pollfd, 2> fds{};
      nfds_t n = 0;
      if (out_.get() >= 0) fds[n++] = {out_.get(), POLLIN, 0};
      if (err_.get() >= 0) fds[n++] = {err_.get(), POLLIN, 0};
      if (poll(fds.data(), n, 100) <= 0) continue;
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        Fd& fd = fds[i].fd == out_.get() ? out_ : err_;
        if (!drain(fd.get(), fd.get() == out_.get() ? r.out : r.err)) fd.reset();
      }
    }
  }

  pid_t pid_;
  Fd out_;
  Fd err_;
  Fd pidfd_;
  const SpawnRequest& req_;
  Clock::time_point begin_;
  bool exited_ = false;
  bool terminated_ = false;
  bool killed_ = false;
};

}  // namespace

SpawnResult run_command(const SpawnRequest& request) {
  SpawnResult r;
  r.start =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  pid_t pid = -1;
  int rc = 0;
  {
    const SpawnSetup setup(out, err, request.workdir);
    std::vector<char*> argv = pointers(request.argv);
    std::vector<char*> envp = pointers(request.env);
    rc = posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), envp.data());
  }
  // While this process holds a write end, the read end never reports end of file, so both are
  // closed before watching starts.
  out.write.reset();
  err.write.reset();
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    r.start_error = request.argv[0] + ": " + errno_text(rc);
    return r;
  }
  r.started = true;
  Watch(pid, std::move(out.read), std::move(err.read), request).run(r);
  return r;
}

std::vector<std::string> current_environment(const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(drop.begin(), drop.end(), name) == drop.end()) env.push_back(entry);
  }
  return env;
}

}  // namespace x2f::farm
