#include "rig/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/task_failure.hpp"

extern char** environ;

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

using Descriptor = asio::posix::stream_descriptor;

// Without a process descriptor the child's end is asked for on a timer, first soon (most
// tools end at once), then less often.
constexpr auto first_poll_pause = 1ms;
constexpr auto longest_poll_pause = 50ms;

std::atomic<int> injected_pidfd_error{0};

int open_pidfd(pid_t pid) {
    if (const int err = injected_pidfd_error.load()) {
        errno = err;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// One pipe from the child and what has been read from it.
struct ChildStream {
    ChildStream(const asio::any_io_executor& executor, int fd) : pipe(executor, fd) {}
    Descriptor pipe;
    std::string bytes;
    bool at_end = false;  // end of file, or a read failed; the pipe is then closed

    void reached_end() {
        at_end = true;
        boost::system::error_code ignored;
        pipe.close(ignored);
    }
};

// One child and its pipes, touched only by tasks on the run's strand. When the run ends
// before the child and its pipes do (an abandoned child, a daemon holding the pipes), a task
// of its own keeps it and reaps the child and reads the pipes to their end.
struct ChildRun {
    ChildRun(const asio::any_io_executor& executor, pid_t child, int out_fd, int err_fd)
        : pid(child), out(executor, out_fd), err(executor, err_fd) {}
    pid_t pid;
    std::optional<Descriptor> pidfd;  // none: the end is polled for
    bool ended = false;               // reaped, or the wait failed
    int wait_status = 0;
    int wait_errno = 0;  // the wait failed: its error
    ChildStream out, err;
};

bool is_cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

// Reaps the child once it has ended; learns of the end from the pidfd, or else by asking
// again after a pause. A cancelled wait returns with the child not yet reaped.
asio::awaitable<void> reap(std::shared_ptr<ChildRun> run) {
    const auto state = co_await asio::this_coro::cancellation_state;
    const auto executor = co_await asio::this_coro::executor;
    auto pause = std::chrono::milliseconds(first_poll_pause);
    while (!run->ended) {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(run->pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == run->pid || got < 0) {
            if (got < 0) run->wait_errno = errno;
            run->wait_status = status;
            run->ended = true;
            run->pidfd.reset();
            break;
        }
        boost::system::error_code ec;
        if (run->pidfd) {
            // A pidfd becomes readable once the child has ended.
            co_await run->pidfd->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            if (ec && !is_cancelled(state)) run->pidfd.reset();
        } else {
            asio::steady_timer timer(executor, pause);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            pause = std::min(pause * 2, std::chrono::milliseconds(longest_poll_pause));
        }
        if (is_cancelled(state)) break;
    }
}

// Reads a pipe to its end, keeping what it brings or not. A cancelled read returns at once;
// what the last read had taken before the cancellation arrived is kept.
asio::awaitable<void> read_to_end(std::shared_ptr<ChildRun> run, ChildStream ChildRun::*which, bool keep) {
    const auto state = co_await asio::this_coro::cancellation_state;
    ChildStream& stream = (*run).*which;
    std::array<char, 16384> buf;
    while (!stream.at_end) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await stream.pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (keep) stream.bytes.append(buf.data(), n);
        if (ec == asio::error::operation_aborted || is_cancelled(state)) break;
        if (ec) stream.reached_end();
    }
}

// Takes what a pipe holds right now, without waiting.
void take_available(ChildStream& stream) {
    if (stream.at_end) return;
    std::array<char, 16384> buf;
    boost::system::error_code ec;
    stream.pipe.non_blocking(true, ec);
    if (ec) return;
    for (;;) {
        const std::size_t n = stream.pipe.read_some(asio::buffer(buf), ec);
        stream.bytes.append(buf.data(), n);
        if (ec) break;
    }
    if (ec != asio::error::would_block) stream.reached_end();
}

// The child's end as the run sees it: reaped and both pipes read to their end, or, when the
// pipes are not waited for, reaped and what the pipes hold at that moment. Returns early
// when cancelled.
asio::awaitable<void> child_end(std::shared_ptr<ChildRun> run, bool wait_for_pipes) {
    const auto state = co_await asio::this_coro::cancellation_state;
    auto reaped = reap(run);
    auto out_read = read_to_end(run, &ChildRun::out, true);
    auto err_read = read_to_end(run, &ChildRun::err, true);
    if (wait_for_pipes) {
        auto all = std::move(reaped) && std::move(out_read) && std::move(err_read);
        co_await std::move(all);
        co_return;
    }
    // The readers keep the pipes from filling up until the child ends; a read done by then
    // is kept, as the group waits for its readers to finish.
    auto pipes = std::move(out_read) && std::move(err_read);
    auto first = std::move(reaped) || std::move(pipes);
    co_await std::move(first);
    if (!run->ended && !is_cancelled(state)) {
        // Both pipes were closed before the child ended.
        auto rest = reap(run);
        co_await std::move(rest);
    }
    take_available(run->out);
    take_available(run->err);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// What is left of a run after it: reap the child, read the pipes to their end and drop
// what they bring.
asio::awaitable<void> finish_after_run(std::shared_ptr<ChildRun> run) {
    auto reaped = reap(run);
    auto out_read = read_to_end(run, &ChildRun::out, false);
    auto err_read = read_to_end(run, &ChildRun::err, false);
    auto all = std::move(reaped) && std::move(out_read) && std::move(err_read);
    co_await std::move(all);
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

ChildOutcome spawn_failure(int err) {
    ChildOutcome outcome;
    outcome.kind = ChildOutcome::Kind::spawn_failed;
    outcome.spawn_errno = err;
    return outcome;
}

// Runs on a strand of its own, which every task of the run shares.
asio::awaitable<ChildOutcome> run_on_strand(ChildRequest req) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) co_return spawn_failure(errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        co_return spawn_failure(err);
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
    // Asio's sockets are not close-on-exec; no child may inherit the Agent's ports.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(req.program.data());
    for (auto& a : req.args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, req.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        // glibc reports a failed exec here and has already reaped that child.
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        co_return spawn_failure(rc);
    }

    const auto executor = co_await asio::this_coro::executor;
    auto run = std::make_shared<ChildRun>(executor, pid, out_pipe[0], err_pipe[0]);
    // Without a pidfd (the descriptors ran out, say) the end is polled for instead.
    const int pidfd = open_pidfd(pid);
    if (pidfd >= 0) run->pidfd.emplace(executor, pidfd);

    auto ended = child_end(run, req.wait_for_pipes);
    if (req.time_limit) {
        auto limit = sleep_for(*req.time_limit);
        auto first = std::move(ended) || std::move(limit);
        co_await std::move(first);
    } else {
        co_await std::move(ended);
    }

    const bool pipes_done = run->out.at_end && run->err.at_end;
    const bool finished = run->ended && (pipes_done || !req.wait_for_pipes);
    ChildOutcome outcome;
    if (!finished) {
        outcome.kind = ChildOutcome::Kind::timed_out;
        run->out.bytes = {};
        run->err.bytes = {};
    } else if (run->wait_errno != 0) {
        outcome = spawn_failure(run->wait_errno);
    } else {
        outcome.wait_status = run->wait_status;
        outcome.out = std::move(run->out.bytes);
        outcome.err = std::move(run->err.bytes);
    }
    if (!run->ended || !pipes_done)
        asio::co_spawn(executor, finish_after_run(std::move(run)),
                       report_failure("[runner] clean-up after a child run"));
    co_return outcome;
}

}  // namespace

bool ChildOutcome::exited_zero() const {
    return kind == Kind::exited && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

void prepare_process_for_children() {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    ::sigaction(SIGCHLD, &by_default, nullptr);

    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

asio::awaitable<ChildOutcome> run_child(ChildRequest request) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Only the time limit ends a run: a caller's cancellation does not reach into it.
    auto unstoppable = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    ChildOutcome outcome = co_await asio::co_spawn(strand, run_on_strand(std::move(request)), unstoppable);
    co_return outcome;
}

std::string wait_status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* abbrev = sigabbrev_np(sig);
        std::string text = "signal: " + std::to_string(sig);
        if (abbrev) text += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "wait status: " + std::to_string(status);
}

void fail_pidfd_open_for_tests(int err) { injected_pidfd_error.store(err); }
