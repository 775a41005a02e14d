// The link over loopback, in process: remote_call("ping") round trips against a minimal
// Beast echo pair, the UDP echo responder against a blocking C loop, and the Agent's
// resident memory per connected Console.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <future>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/role_tasks.hpp"
#include "app/startup.hpp"
#include "app/app_state.hpp"
#include "core/echo_port.hpp"
#include "core/runtime.hpp"
#include "link/agent_server.hpp"
#include "link/console_link.hpp"

// C linkage, because the definition is compiled as C and a mangled name would not link. The call
// returns only when recvfrom fails, so it needs a thread of its own.
extern "C" void link_echo_floor_serve(int fd);

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
// With this token an operation hands back its error code as the first element of a tuple instead
// of throwing, so floor_server can end quietly when a peer leaves. floor_client uses plain
// use_awaitable, where the same error is an exception.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

namespace {

// co_spawn needs a default-constructible result to pass along beside an exception. Wrapping the
// value in an optional meets that for a T without a default constructor.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> op) {
    co_return co_await std::move(op);
}
// Blocks the calling thread until the coroutine ends, so call it from outside the runtime: on a
// runtime with one worker, a call from that worker would wait for itself. An exception in the
// coroutine is rethrown by get(), before the optional is dereferenced.
template <class T>
T await(Runtime& runtime, asio::awaitable<T> op) {
    return *asio::co_spawn(runtime.executor(), optional_of(std::move(op)), asio::use_future).get();
}

// Binding port 0 lets the kernel choose a free port. The acceptor closes on return, which lets the
// Agent bind the same number afterwards.
std::uint16_t free_tcp_port() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

struct Stats {
    double per_second;
    double p50_us;
    double p99_us;
};

// Takes the latencies by value because it sorts them; there must be at least one. The rate divides
// by wall time, not by the sum of the latencies, so calls that overlap each count in full.
Stats stats(std::vector<double> lat_us, double seconds) {
    std::sort(lat_us.begin(), lat_us.end());
    // The index is q times the count, cut down to a whole number and held to the last element: of
    // 8000 sorted latencies, p50 is element 4000 and p99 element 7920.
    auto at = [&](double q) { return lat_us[std::min(lat_us.size() - 1, std::size_t(q * lat_us.size()))]; };
    return {lat_us.size() / seconds, at(0.50), at(0.99)};
}

void print(const char* what, Stats s) {
    std::printf("%-44s %10.0f /s   p50 %7.1f us   p99 %7.1f us\n", what, s.per_second, s.p50_us, s.p99_us);
}

std::shared_ptr<AppState> agent_state(Runtime& rt, std::uint16_t port) {
    Config cfg;
    cfg.role = Role::agent;
    cfg.agent_listen_addr = "127.0.0.1";
    cfg.agent_listen_port = port;
    cfg.agent_pair_token = "benchtoken01";
    return make_app_state(cfg, rt);
}

// The token here must equal the one in agent_state, and both must be given the same port, for the
// two to pair.
std::shared_ptr<AppState> console_state(Runtime& rt, std::uint16_t port) {
    Config cfg;
    cfg.role = Role::console;
    cfg.console_agent_addr = "127.0.0.1";
    cfg.console_agent_port = port;
    cfg.console_pair_token = "benchtoken01";
    return make_app_state(cfg, rt);
}

// Asks for the status every 10 ms. A Console must not connect before this returns, since callers
// treat a failed connection as fatal.
void wait_listening(Runtime& rt, const std::shared_ptr<AppState>& s) {
    for (;;) {
        if (await(rt, agent_status(s->agent_status)).listening) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// remote_call("ping") from `workers` tasks at once, `total` calls in all.
Stats remote_pings(Runtime& rt, const std::shared_ptr<AppState>& console, int total, int workers) {
    // One vector per worker: the tasks may run on different threads, and each appends to its own
    // without a lock.
    std::vector<std::vector<double>> lat(workers);
    auto one_worker = [&](int w) -> asio::awaitable<void> {
        // Whole-number division: 16000 calls among 16 workers are 1000 each, and a remainder would
        // be dropped. Each worker waits for its answer before the next call, so `workers` is also
        // the number in flight.
        for (int i = 0; i < total / workers; ++i) {
            auto t0 = clock_type::now();
            Result<Json> r = co_await remote_call(console->console_link, "ping", Json::object(), std::chrono::seconds(20));
            if (!r) std::abort();
            lat[w].push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
        }
    };
    auto start = clock_type::now();
    std::vector<std::future<void>> done;
    for (int w = 0; w < workers; ++w) done.push_back(asio::co_spawn(rt.executor(), one_worker(w), asio::use_future));
    // The coroutines refer to `one_worker`, `lat` and the parameters of this function, so all of
    // them must have ended before it returns.
    for (auto& f : done) f.get();
    double secs = std::chrono::duration<double>(clock_type::now() - start).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    return stats(all, secs);
}

// The floor: a Beast server that echoes each text message, and one client connection
// keeping `window` messages in flight.
asio::awaitable<void> floor_server(tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(as_result);
        if (ec) co_return;
        // Each connection gets a coroutine of its own and accepting goes on at once. The socket is
        // passed as a parameter, not captured, because a coroutine's frame keeps its parameters
        // while the lambda object itself is a temporary.
        asio::co_spawn(
            socket.get_executor(),
            [](tcp::socket s) -> asio::awaitable<void> {
                websocket::stream<beast::tcp_stream> ws(std::move(s));
                auto [aec] = co_await ws.async_accept(as_result);
                if (aec) co_return;
                beast::flat_buffer b;
                for (;;) {
                    auto [rec, n] = co_await ws.async_read(b, as_result);
                    if (rec) co_return;
                    ws.text(true);
                    auto [wec, wn] = co_await ws.async_write(b.data(), as_result);
                    if (wec) co_return;
                    // Emptied only after the write, which sends straight from this buffer. Left
                    // full, the next read would append to it and every echo would be longer than
                    // the last.
                    b.consume(b.size());
                }
            }(std::move(socket)),
            asio::detached);
    }
}

asio::awaitable<Stats> floor_client(std::uint16_t port, int total, int window) {
    websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                                       asio::use_awaitable);
    co_await ws.async_handshake("127.0.0.1", "/", asio::use_awaitable);
    const std::string msg = R"({"id":"00000000-0000-4000-8000-000000000000","method":"ping","params":{}})";
    // Send times of the messages still unanswered, oldest first. The server echoes one message at
    // a time on a connection, so each reply belongs to the front entry.
    std::deque<clock_type::time_point> sent;
    std::vector<double> lat;
    beast::flat_buffer b;
    auto start = clock_type::now();
    int queued = 0;
    while (queued < window && queued < total) {
        sent.push_back(clock_type::now());
        co_await ws.async_write(asio::buffer(msg), asio::use_awaitable);
        ++queued;
    }
    // Each reply makes room for one more message, which keeps the window full until all are
    // queued. With a total of 16000 and a window of 16, 16 go out above and 15984 here; the last
    // 16 replies are read without a new send.
    while (int(lat.size()) < total) {
        co_await ws.async_read(b, asio::use_awaitable);
        b.consume(b.size());
        lat.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - sent.front()).count());
        sent.pop_front();
        if (queued < total) {
            // Stamped before the write, so the time spent writing is part of the latency.
            sent.push_back(clock_type::now());
            co_await ws.async_write(asio::buffer(msg), asio::use_awaitable);
            ++queued;
        }
    }
    double secs = std::chrono::duration<double>(clock_type::now() - start).count();
    co_return stats(lat, secs);
}

// Datagrams per second of a ping-pong client with `window` datagrams in flight.
double udp_rate(std::uint16_t port, int total, int window) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A receive timeout of two seconds. Without it, one lost datagram at a window of 1 would leave
    // recv waiting forever.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned char buf[16] = {};
    // Every datagram differs, as a probe's do: the responder does not answer the same bytes
    // twice from one sender within a second.
    std::uint64_t sequence = 0;
    const auto send_next = [&] {
        ++sequence;
        // recv writes into the same buffer, so the number is kept outside it and copied in afresh
        // before each send.
        std::memcpy(buf, &sequence, sizeof sequence);
        sendto(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    auto start = clock_type::now();
    int got = 0, sent = 0;
    for (; sent < window; ++sent) send_next();
    while (got < total) {
        if (recv(fd, buf, sizeof buf, 0) < 0) {  // a lost datagram: refill the window
            // `sent` stays as it is, since the lost datagram was already counted in it. The wait
            // remains in the measured time and lowers the rate.
            send_next();
            continue;
        }
        ++got;
        if (sent < total) {
            send_next();
            ++sent;
        }
    }
    double secs = std::chrono::duration<double>(clock_type::now() - start).count();
    close(fd);
    return total / secs;
}

// Resident memory as the kernel reports it, in KiB. Reads the first word of each line and skips
// the rest until the key matches; -1 when the file cannot be read or has no such line.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

// The Agent in a child process of its own; 200 Consoles connect to it from here.
void memory_per_console() {
    const std::uint16_t port = free_tcp_port();
    int ready[2];
    if (pipe(ready) != 0) return;
    // fork copies just the calling thread, so this has to happen before the process starts a
    // Runtime; main therefore runs this measurement first. Each side then builds its own.
    pid_t child = fork();
    if (child == 0) {
        Runtime rt;
        auto agent = agent_state(rt, port);
        start_role_task(*agent);
        wait_listening(rt, agent);
        // One byte through the pipe tells the parent that the Agent is listening; the parent
        // blocks in read until then.
        char c = 1;
        (void)!write(ready[1], &c, 1);
        // The child must not go on into the parent's code below. It stays here until the parent
        // kills it.
        for (;;) pause();
    }
    char c;
    (void)!read(ready[0], &c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = rss_kib(child);
    {
        Runtime rt;
        std::vector<std::shared_ptr<AppState>> consoles;
        for (int i = 0; i < 200; ++i) {
            consoles.push_back(console_state(rt, port));
            auto r = await(rt, console_connect(console_context(*consoles.back())));
            if (!r) std::abort();
            // A ping through each new connection proves that it works before its memory is
            // counted.
            auto ping = await(rt, remote_call(consoles.back()->console_link, "ping", Json::object(), std::chrono::seconds(20)));
            if (!ping) std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long after = rss_kib(child);
        // Growth shared out over the Consoles: from 10000 to 30000 KiB would be 100.0 KiB each.
        // Their own side lives in this process and is not in the figure.
        std::printf("Agent RSS: %ld KiB with none, %ld KiB with 200 Consoles: %.1f KiB per Console\n", before, after,
                    (after - before) / 200.0);
        // Stopped while the Consoles still exist: they are declared after the runtime and so are
        // destroyed before it.
        rt.stop();
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// Each figure gets its own median, so the result may combine the rate of one round with the p99 of
// another. Of five runs the third in order is taken; `runs` must not be empty.
Stats median_of(std::vector<Stats> runs) {
    auto middle = [&](auto field) {
        std::vector<double> v;
        for (const Stats& s : runs) v.push_back(s.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {middle(&Stats::per_second), middle(&Stats::p50_us), middle(&Stats::p99_us)};
}

// A paired Agent and Console, and the floor's echo server, on one runtime.
struct Contenders {
    std::shared_ptr<AppState> agent, console;
    tcp::acceptor floor_acceptor;
    std::uint16_t floor_port;

    // On return the Agent is listening, the Console is connected and the echo server's port is
    // open. The acceptor listens from its construction, so a client may connect even before
    // floor_server first runs.
    explicit Contenders(Runtime& rt) : floor_acceptor(rt.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        const std::uint16_t port = free_tcp_port();
        agent = agent_state(rt, port);
        start_role_task(*agent);
        wait_listening(rt, agent);
        console = console_state(rt, port);
        if (!await(rt, console_connect(console_context(*console)))) std::abort();
        floor_port = floor_acceptor.local_endpoint().port();
        // floor_server holds a reference to the member, so this object must stay where it is while
        // that coroutine runs.
        asio::co_spawn(rt.executor(), floor_server(floor_acceptor), asio::detached);
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The round trips on a runtime of `workers` threads (0: one per processor, as the program
// runs). Ours and the floor take turns, five rounds of each, so that a change in the
// machine's load falls on both; the figures are the medians of the rounds.
void round_trips(unsigned workers) {
    Runtime rt(workers);
    Contenders c(rt);

    const int n = 8000;
    remote_pings(rt, c.console, 2000, 1);  // warm-up
    await(rt, floor_client(c.floor_port, 2000, 1));
    std::vector<Stats> link_seq, floor_seq, link_16, floor_16;
    std::vector<double> ratio_seq, ratio_16;
    for (int round = 0; round < 5; ++round) {
        link_seq.push_back(remote_pings(rt, c.console, n, 1));
        floor_seq.push_back(await(rt, floor_client(c.floor_port, n, 1)));
        link_16.push_back(remote_pings(rt, c.console, n * 2, 16));
        floor_16.push_back(await(rt, floor_client(c.floor_port, n * 2, 16)));
        // Divides two rates of the same round, so the printed ratio can differ from that of the
        // printed medians. Rounds of 50/100, 60/80 and 90/120 give a median ratio of 0.75, while
        // the medians 60 and 100 would give 0.60.
        ratio_seq.push_back(link_seq.back().per_second / floor_seq.back().per_second);
        ratio_16.push_back(link_16.back().per_second / floor_16.back().per_second);
    }
    std::printf("-- runtime of %u worker thread(s), medians of 5 rounds\n",
                workers ? workers : std::thread::hardware_concurrency());
    print("remote_call(\"ping\"), sequential", median_of(link_seq));
    print("Beast echo floor, sequential", median_of(floor_seq));
    print("remote_call(\"ping\"), 16 in flight", median_of(link_16));
    print("Beast echo floor, 16 in flight", median_of(floor_16));
    std::printf("ratio sequential %.2f, 16 in flight %.2f\n", median(ratio_seq), median(ratio_16));
    // main leaves through std::_Exit, which need not flush stdio; output to a file or pipe could
    // be lost without this.
    std::fflush(stdout);
    // Ends the pending accept with an error, on which floor_server returns.
    c.floor_acceptor.close();
}

// The echo responder on the runtime against the blocking C loop on a thread of its own.
void echo_rates() {
    Runtime rt;
    const std::uint16_t port = free_tcp_port();
    auto agent = agent_state(rt, port);
    start_role_task(*agent);
    wait_listening(rt, agent);
    const std::uint16_t echo = echo_port_for(port);
    int floor_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `addr` is still zero, so the kernel picks one; getsockname below reads it back
    // for the client.
    bind(floor_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(floor_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Detached because the loop does not end while its socket works; the thread lasts until the
    // process exits.
    std::thread([floor_fd] { link_echo_floor_serve(floor_fd); }).detach();
    for (int window : {1, 16}) {
        udp_rate(echo, 2000, window);
        const double ours = udp_rate(echo, 200000, window);
        const double floor = udp_rate(ntohs(addr.sin_port), 200000, window);
        std::printf("UDP echo, %2d in flight: responder %9.0f /s, C floor %9.0f /s, ratio %.2f\n", window, ours, floor,
                    ours / floor);
    }
    std::fflush(stdout);
}

// Voluntary and forced switches of all the process's threads since it started, so only the
// difference of two readings means anything.
long context_switches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// One measurement alone, for profiling: "link" or "floor", `window` in flight, with the
// process's context switches per round trip.
void one_alone(const std::string& what, int window, unsigned workers) {
    Runtime rt(workers);
    Contenders c(rt);
    const int n = 40000;
    // Any name other than "link" measures the floor.
    auto run = [&](int total) {
        return what == "link" ? remote_pings(rt, c.console, total, window)
                              : await(rt, floor_client(c.floor_port, total, window));
    };
    // Warm-up, kept before the first reading so that its switches are not counted.
    run(2000);
    const long before = context_switches();
    Stats s = run(n);
    const long after = context_switches();
    print((what + ", " + std::to_string(window) + " in flight").c_str(), s);
    // Client and server share this process, so the switches of both are included: 120000 over
    // 40000 round trips print as 3.0.
    std::printf("context switches per round trip: %.1f\n", double(after - before) / n);
    std::fflush(stdout);
    c.floor_acceptor.close();
}

}  // namespace

int main(int argc, char** argv) {
    // For profiling one part alone: "--round-trips N" (N worker threads, 0 for one per
    // processor), "--alone link|floor WINDOW N" or "--echo".
    if (argc > 4 && std::string(argv[1]) == "--alone") {
        one_alone(argv[2], std::stoi(argv[3]), static_cast<unsigned>(std::stoul(argv[4])));
        // Exits without running destructors or waiting for threads that are still at work.
        std::_Exit(0);
    }
    if (argc > 2 && std::string(argv[1]) == "--round-trips") {
        round_trips(static_cast<unsigned>(std::stoul(argv[2])));
        std::_Exit(0);
    }
    if (argc > 1 && std::string(argv[1]) == "--echo") {
        echo_rates();
        std::_Exit(0);
    }
    // Must stay first, because it forks and the later measurements start threads in this process.
    memory_per_console();
    round_trips(0);
    round_trips(1);
    echo_rates();
    std::_Exit(0);
}
