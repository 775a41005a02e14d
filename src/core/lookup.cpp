#include "core/lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "core/text.hpp"

namespace asio = boost::asio;
using Addresses = std::vector<asio::ip::address>;

namespace {

// An IPv4 or IPv6 literal; an IPv6 one also in square brackets, as URLs write it and as the
// Agent shows its own address ("[::1]").
std::optional<asio::ip::address> numeric_address(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return asio::ip::address_v4(ntohl(v4.s_addr));
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    const std::string v6_text = bracketed ? host.substr(1, host.size() - 2) : host;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, v6_text.c_str(), &v6) == 1) {
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), v6.s6_addr, bytes.size());
        return asio::ip::address_v6(bytes);
    }
    return std::nullopt;
}

// The blocking lookup itself; runs on a thread of the lookup pool.
Result<Addresses> system_lookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // errno explains the failure only for EAI_SYSTEM; the other codes have their texts in
    // gai_strerror.
    if (rc != 0) return error(rc == EAI_SYSTEM ? os_error_text(errno) : std::string(::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    Addresses out;
    for (const addrinfo* at = found; at; at = at->ai_next) {
        asio::ip::address address;
        if (at->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
            address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
        } else if (at->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
            // A link-local address is ambiguous without its interface, which the scope id carries.
            address = asio::ip::address_v6(bytes, in6->sin6_scope_id);
        } else {
            continue;
        }
        // The linear search drops repeats while keeping the system's order.
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
    // Reached when the list held neither IPv4 nor IPv6 entries, so a success carries at least one
    // address.
    if (out.empty()) return error(::gai_strerror(EAI_NONAME));
    return out;
}

// One lookup in flight: its answer and the deadline's timer, both touched only on the strand.
struct PendingLookup {
    explicit PendingLookup(const asio::strand<asio::io_context::executor_type>& strand)
        : strand(strand), deadline(strand) {}
    asio::strand<asio::io_context::executor_type> strand;
    asio::steady_timer deadline;
    std::optional<Result<Addresses>> answer;
};

// Runs on the strand: the answer when it came before the deadline, else none. (An optional,
// as co_spawn needs a default value.)
asio::awaitable<std::optional<Result<Addresses>>> await_answer(std::shared_ptr<PendingLookup> pending) {
    // The answer may reach the strand before this coroutine starts. Its cancel then found no wait
    // to end, and waiting now would last until the deadline.
    if (!pending->answer) {
        boost::system::error_code woken;
        // A cancelled wait ends with an error, which redirect_error stores instead of throwing. It
        // is ignored because `answer` alone tells which came first.
        co_await pending->deadline.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    }
    co_return std::move(pending->answer);
}

}  // namespace

asio::awaitable<Result<Addresses>> lookup_host(Runtime& runtime, std::string host,
                                               std::chrono::milliseconds deadline) {
    if (auto numeric = numeric_address(host)) co_return Addresses{*numeric};
    auto pending = std::make_shared<PendingLookup>(asio::make_strand(runtime.io()));
    // Set before the job is handed over, since from then on the timer may be touched on the
    // strand.
    pending->deadline.expires_after(deadline);
    // The call is never cut short: past the deadline its answer finds no one waiting.
    const bool started = runtime.lookups().try_run([pending, host] {
        Result<Addresses> answer = system_lookup(host);
        // The pool thread leaves `answer` and the timer alone and posts both steps as one handler,
        // so the woken coroutine finds the answer in place.
        asio::post(pending->strand, [pending, answer = std::move(answer)]() mutable {
            pending->answer = std::move(answer);
            pending->deadline.cancel();
        });
    });
    if (!started) co_return error(lookup_pool_full_text);
    std::optional<Result<Addresses>> answer =
        co_await asio::co_spawn(pending->strand, await_answer(pending), asio::use_awaitable);
    if (!answer) co_return error(lookup_timed_out_text);
    co_return std::move(*answer);
}
