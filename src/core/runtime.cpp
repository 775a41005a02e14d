#include "core/runtime.hpp"

namespace {
unsigned worker_count(unsigned asked) {
    if (asked) return asked;
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 4;
}
}  // namespace

Runtime::Runtime(unsigned workers)
    : io_(static_cast<int>(worker_count(workers))), work_(io_.get_executor()), blocking_(2) {
    const unsigned n = worker_count(workers);
    threads_.reserve(n);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    blocking_.stop();
    blocking_.join();
}
