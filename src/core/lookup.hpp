#pragma once
// Name lookups for every outgoing connect (the LAN receiver checks, the Console's link,
// the probe's echo target). A numeric address is parsed and never looked up; each name is
// looked up by its own blocking call on the runtime's lookup pool, so a lookup that hangs
// (a name server that never answers) holds no other lookup and no connect to an address.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "core/result.hpp"

class Runtime;

// The addresses of `host` (a name, an IPv4 literal, or an IPv6 literal with or without its
// square brackets: "[::1]" and "::1" alike)
// in the order the system gives them, or the lookup's error text: the system's own
// ("Name or service not known"), "name lookup timed out" once `deadline` has passed (the
// call itself is then left to end on its own), or the busy-pool text when every lookup
// thread is taken.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>>> lookup_host(
    Runtime& runtime, std::string host, std::chrono::milliseconds deadline);

inline constexpr const char* lookup_timed_out_text = "name lookup timed out";
inline constexpr const char* lookup_pool_full_text = "too many name lookups at once — try again shortly";
