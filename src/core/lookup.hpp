#pragma once
// Name lookups for every outgoing connect (the LAN receiver checks, the Console's link,
// the probe's echo target). A numeric address is parsed and never looked up.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "core/result.hpp"

class Runtime;

// The addresses of `host` (a name, an IPv4 literal or an IPv6 literal without brackets)
// in the order the system gives them, or the lookup's error text. Gives up at `deadline`.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>>> lookup_host(
    Runtime& runtime, std::string host, std::chrono::milliseconds deadline);
