#include "rig/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

extern char** environ;

namespace asio = boost::asio;

namespace {

using Strand = asio::strand<asio::any_io_executor>;

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Everything one run shares with its reader and reaper tasks. All of them run on one
// strand, so none of this needs a lock. The tasks may outlive the run (an abandoned child):
// they then keep draining the pipes, discard what they read, and reap the child at its end.
struct ChildRun {
    ChildRun(Strand s, int out_fd, int err_fd)
        : strand(s), done(s), caught_up(s), out_pipe(s, out_fd), err_pipe(s, err_fd) {
        done.expires_at(asio::steady_timer::time_point::max());
        caught_up.expires_at(asio::steady_timer::time_point::max());
    }

    Strand strand;
    asio::steady_timer done;       // cancelled when the run may finish
    asio::steady_timer caught_up;  // cancelled when every open pipe has been read to its end so far
    asio::posix::stream_descriptor out_pipe, err_pipe;
    std::string out, err;
    int wait_status = 0;
    bool exited = false;
    int pipes_open = 2;
    bool abandoned = false;
    bool wait_for_pipes = true;
    // Set once the child has exited when the pipes are not waited for: each reader then
    // takes what its pipe already holds and reports in.
    bool catch_up_requested = false;
    int pipes_catching_up = 0;

    bool finished() const { return exited && (!wait_for_pipes || pipes_open == 0); }
    void check_done() {
        if (finished()) done.cancel();
    }
    void pipe_caught_up() {
        if (--pipes_catching_up == 0) caught_up.cancel();
    }
};

// Takes what a pipe holds right now, without waiting.
void take_available(asio::posix::stream_descriptor& pipe, std::string& sink) {
    std::array<char, 16384> buf;
    boost::system::error_code ec;
    pipe.non_blocking(true, ec);
    if (ec) return;
    for (;;) {
        std::size_t n = pipe.read_some(asio::buffer(buf), ec);
        sink.append(buf.data(), n);
        if (ec) break;
    }
}

asio::awaitable<void> drain(std::shared_ptr<ChildRun> run, asio::posix::stream_descriptor ChildRun::*which,
                            std::string ChildRun::*sink) {
    asio::posix::stream_descriptor& pipe = (*run).*which;
    std::array<char, 16384> buf;
    bool caught_up = false;
    for (;;) {
        boost::system::error_code ec;
        std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (n && !run->abandoned) ((*run).*sink).append(buf.data(), n);
        if (run->catch_up_requested && !caught_up) {
            // A read the reactor had already done arrives before the cancellation does, so
            // nothing the child wrote is lost between the two.
            caught_up = true;
            if (!ec || ec == asio::error::operation_aborted) take_available(pipe, (*run).*sink);
            run->pipe_caught_up();
            if (ec == asio::error::operation_aborted) continue;
        }
        if (ec) break;
    }
    --run->pipes_open;
    run->check_done();
}

asio::awaitable<void> reap(std::shared_ptr<ChildRun> run, pid_t pid, int pidfd) {
    asio::posix::stream_descriptor watch(run->strand, pidfd);
    boost::system::error_code ec;
    // A pidfd becomes readable once the child has ended.
    co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    run->wait_status = status;
    run->exited = true;
    run->check_done();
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

asio::awaitable<ChildOutcome> run_on_strand(ChildRequest req, Strand strand) {
    ChildOutcome outcome;
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        outcome.kind = ChildOutcome::Kind::spawn_failed;
        outcome.spawn_errno = errno;
        co_return outcome;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        outcome.kind = ChildOutcome::Kind::spawn_failed;
        outcome.spawn_errno = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        co_return outcome;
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
    int rc = ::posix_spawnp(&pid, req.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        // glibc reports a failed exec here and has already reaped that child.
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        outcome.kind = ChildOutcome::Kind::spawn_failed;
        outcome.spawn_errno = rc;
        co_return outcome;
    }

    auto run = std::make_shared<ChildRun>(strand, out_pipe[0], err_pipe[0]);
    run->wait_for_pipes = req.wait_for_pipes;
    int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
        // Without a pidfd there is no way to wait without blocking; wait here rather than
        // leave the child unreaped.
        int err = errno;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.kind = ChildOutcome::Kind::spawn_failed;
        outcome.spawn_errno = err;
        co_return outcome;
    }
    asio::co_spawn(strand, drain(run, &ChildRun::out_pipe, &ChildRun::out), asio::detached);
    asio::co_spawn(strand, drain(run, &ChildRun::err_pipe, &ChildRun::err), asio::detached);
    asio::co_spawn(strand, reap(run, pid, pidfd), asio::detached);

    asio::steady_timer limit(strand);
    bool timed_out = false;
    if (req.time_limit) {
        limit.expires_after(*req.time_limit);
        asio::co_spawn(
            strand,
            [&limit, run, &timed_out]() -> asio::awaitable<void> {
                boost::system::error_code ec;
                co_await limit.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (!ec && !run->finished()) {
                    timed_out = true;
                    run->done.cancel();
                }
            },
            asio::detached);
    }
    if (!run->finished()) {
        boost::system::error_code ec;
        co_await run->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // The limit task holds references into this frame: make sure it has let go.
    limit.cancel();
    if (req.time_limit) co_await asio::post(strand, asio::use_awaitable);

    if (timed_out && !run->finished()) {
        run->abandoned = true;
        outcome.kind = ChildOutcome::Kind::timed_out;
        co_return outcome;
    }
    if (!run->wait_for_pipes && run->pipes_open > 0) {
        // The child has gone; a daemon it left may hold the pipes open. Each reader takes
        // what its pipe holds now and keeps reading (and discarding) after the run.
        run->catch_up_requested = true;
        run->pipes_catching_up = run->pipes_open;
        run->out_pipe.cancel();
        run->err_pipe.cancel();
        boost::system::error_code ec;
        co_await run->caught_up.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    run->abandoned = true;
    outcome.kind = ChildOutcome::Kind::exited;
    outcome.wait_status = run->wait_status;
    outcome.out = std::move(run->out);
    outcome.err = std::move(run->err);
    co_return outcome;
}

}  // namespace

bool ChildOutcome::exited_zero() const {
    return kind == Kind::exited && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

asio::awaitable<ChildOutcome> run_child(ChildRequest request) {
    auto ex = co_await asio::this_coro::executor;
    Strand strand = asio::make_strand(ex);
    co_return co_await asio::co_spawn(strand, run_on_strand(std::move(request), strand), asio::use_awaitable);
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

