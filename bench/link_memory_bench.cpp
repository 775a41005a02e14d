// The Agent's memory under Consoles that send the largest messages: the Agent runs in a child
// process with its default limits, plain-socket Consoles in this one, and the child's
// resident memory (peak and after) is read from /proc.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_state.hpp"
#include "app/role_tasks.hpp"
#include "app/startup.hpp"
#include "core/runtime.hpp"
#include "link/agent_server.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t mib = 1024 * 1024;
const std::string token = "benchtoken01";

std::uint16_t free_tcp_port() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

long status_kib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (in >> word) {
        if (word == key) {
            long value = 0;
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

long rss_mib(pid_t pid) { return status_kib(pid, "VmRSS:") / 1024; }
long peak_mib(pid_t pid) { return status_kib(pid, "VmHWM:") / 1024; }

// Starts the peak anew (the kernel's "5" of clear_refs).
void reset_peak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// The Agent with the program's defaults, in a child process of its own.
pid_t start_agent(std::uint16_t port) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_t child = fork();
    if (child == 0) {
        Runtime rt;
        Config cfg;
        cfg.role = Role::agent;
        cfg.agent_listen_addr = "127.0.0.1";
        cfg.agent_listen_port = port;
        cfg.agent_pair_token = token;
        auto agent = make_app_state(cfg, rt);
        start_role_task(*agent);
        for (;;) {
            auto status = asio::co_spawn(rt.executor(), agent_status(agent->agent_status), asio::use_future).get();
            if (status.listening) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        char c = 1;
        (void)!write(ready[1], &c, 1);
        for (;;) pause();
    }
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    close(ready[1]);
    return child;
}

bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool recv_exact(int fd, char* data, std::size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, data, n, 0);
        if (r <= 0) return false;
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A connected, upgraded Console socket, or -1.
int connect_console(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
    const std::string head = "GET /?token=" + token +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!send_all(fd, head.data(), head.size())) return -1;
    std::string got;
    char c;
    while (got.size() < 4 || got.compare(got.size() - 4, 4, "\r\n\r\n") != 0) {
        if (recv(fd, &c, 1, 0) != 1) return -1;
        got += c;
    }
    return got.compare(0, 12, "HTTP/1.1 101") == 0 ? fd : -1;
}

// One masked text frame (a zero mask, so the bytes can be shared by every sender).
std::string text_frame(const std::string& payload) {
    std::string f;
    f += static_cast<char>(0x81);
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    f += std::string(4, '\0');
    return f + payload;
}

// Reads one whole text message from the Agent (it fragments its own); false when the
// stream ends or the Agent closes instead.
bool read_message(int fd) {
    for (bool first = true;; first = false) {
        unsigned char h[2];
        if (!recv_exact(fd, reinterpret_cast<char*>(h), 2)) return false;
        std::uint64_t n = h[1] & 0x7f;
        if (n >= 126) {
            unsigned char ext[8];
            const int len = n == 126 ? 2 : 8;
            if (!recv_exact(fd, reinterpret_cast<char*>(ext), len)) return false;
            n = 0;
            for (int i = 0; i < len; ++i) n = (n << 8) | ext[i];
        }
        std::string payload(n, '\0');
        if (!recv_exact(fd, payload.data(), n)) return false;
        if (first && (h[0] & 0x0f) != 0x1) return false;
        if (h[0] & 0x80) return true;
    }
}

// `connections` Consoles each send `frame` once and read the answer, all at once; then they
// stay open, idle, and close. Prints the Agent's resident memory before, at its peak, with
// the idle connections and after they closed, and the time until the last answer.
void many_at_once(pid_t agent, std::uint16_t port, int connections, const std::string& frame, const char* what) {
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) fds.push_back(connect_console(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = rss_mib(agent);
    reset_peak(agent);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    std::atomic<int> failed = 0;
    for (int fd : fds)
        senders.emplace_back([fd, &frame, &failed] {
            if (fd < 0 || !send_all(fd, frame.data(), frame.size()) || !read_message(fd)) ++failed;
        });
    for (auto& t : senders) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = peak_mib(agent);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long answered = rss_mib(agent);
    for (int fd : fds) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("%-52s RSS %4ld MiB before, peak %4ld MiB, %4ld MiB answered, %4ld MiB after close; %.1f s%s\n", what,
                before, peak, answered, rss_mib(agent), secs, failed.load() ? " (some failed)" : "");
    std::fflush(stdout);
}

// One Console sends `count` messages one after another, then closes.
void one_after_another(pid_t agent, std::uint16_t port, int count, const std::string& frame, const char* what) {
    int fd = connect_console(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = rss_mib(agent);
    reset_peak(agent);
    const auto start = std::chrono::steady_clock::now();
    bool ok = fd >= 0;
    for (int i = 0; i < count && ok; ++i) ok = send_all(fd, frame.data(), frame.size()) && read_message(fd);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = peak_mib(agent);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("%-52s RSS %4ld MiB before, peak %4ld MiB, %4ld MiB after close; %.1f s%s\n", what, before, peak,
                rss_mib(agent), secs, ok ? "" : " (failed)");
    std::fflush(stdout);
}

// A ping whose text is `size` bytes, padded by a string or by an array of empty arrays.
std::string padded_ping(std::size_t size, bool arrays) {
    const std::string open = arrays ? R"({"id":"b","method":"ping","params":[)" : R"({"id":"b","method":"ping","params":")";
    const std::string close = arrays ? "]}" : "\"}";
    std::string text = open;
    const std::size_t pad = size - open.size() - close.size();
    if (arrays) {
        for (std::size_t i = 0; i + 3 <= pad; i += 3) text += i == 0 ? "[] " : ",[]";
        text.resize(open.size() + pad, ' ');
    } else {
        text.append(pad, 'x');
    }
    return text + close;
}

}  // namespace

int main(int argc, char** argv) {
    // One case alone, for profiling: "one", "many" or "arrays".
    const std::string only = argc > 1 ? argv[1] : "";
    signal(SIGPIPE, SIG_IGN);
    const std::uint16_t port = free_tcp_port();
    const pid_t agent = start_agent(port);
    std::printf("Agent defaults: 16 MiB per message, 256 MiB for all messages being read\n");
    if (only.empty() || only == "one")
        one_after_another(agent, port, 40, text_frame(padded_ping(16 * mib - 64, false)),
                          "1 connection, 40 messages of 16 MiB");
    if (only.empty() || only == "many")
        many_at_once(agent, port, 100, text_frame(padded_ping(15 * mib, false)), "100 connections, 15 MiB each");
    // Each of these takes some 250 MiB while it is parsed, one at a time.
    if (only.empty() || only == "arrays")
        many_at_once(agent, port, 20, text_frame(padded_ping(15 * mib, true)),
                     "20 connections, 15 MiB of empty arrays each");
    kill(agent, SIGKILL);
    waitpid(agent, nullptr, 0);
    return 0;
}
