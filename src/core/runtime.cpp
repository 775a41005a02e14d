/*
 * Runs one io_context on a set of worker threads and keeps separate pools for blocking jobs. The
 * growing pool guards its queue, idle count and stop flag with one mutex, and accepts a job only
 * when an idle thread or a new one can take it. A service registered in the io_context points back
 * to its runtime, so code holding only an executor can find it.
 */
#include "core/runtime.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace {
unsigned worker_count(unsigned asked) {
    if (asked) return asked;
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 4;
}

// Names the runtime an io_context belongs to, for code that holds only an executor.
class RuntimeOwner : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;
    explicit RuntimeOwner(boost::asio::execution_context& context, Runtime* runtime = nullptr)
        : service(context), runtime(runtime) {}
    Runtime* const runtime;

private:
    void shutdown() override {}
};
}  // namespace

GrowingPool::GrowingPool(std::size_t max_threads) : max_threads_(max_threads) {}

GrowingPool::~GrowingPool() { stop(); }

bool GrowingPool::try_run(std::function<void()> job) {
    std::lock_guard l(lock_);
    if (stopping_) return false;
    // `idle_` still counts threads that were notified but have not woken, and each queued job will
    // claim one. With two idle and one queued another job fits; with two queued a new thread is
    // needed.
    if (idle_ > queued_.size()) {
        queued_.push_back(std::move(job));
        wake_.notify_one();
        return true;
    }
    if (threads_.size() >= max_threads_) return false;
    queued_.push_back(std::move(job));
    threads_.emplace_back([this] { serve(); });
    return true;
}

void GrowingPool::serve() {
    std::unique_lock l(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(l, [this] { return stopping_ || !queued_.empty(); });
        --idle_;
        if (stopping_) return;
        std::function<void()> job = std::move(queued_.front());
        queued_.pop_front();
        l.unlock();
        job();
        // Destroys the job's captures while the lock is released, so their destructors may take
        // time or use the pool.
        job = nullptr;
        l.lock();
    }
}

void GrowingPool::stop() {
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard l(lock_);
        stopping_ = true;
        // Threads are moved out and joined after the lock is released, because `serve` needs the
        // lock to see `stopping_` and leave. A second call finds nothing to join.
        threads.swap(threads_);
        dropped.swap(queued_);
    }
    wake_.notify_all();
    dropped.clear();
    for (auto& t : threads) t.join();
}

Runtime::Runtime(unsigned workers)
    : io_(static_cast<int>(worker_count(workers))), work_(io_.get_executor()), blocking_(2) {
    // Registered before the workers start, so code they run can already use `of`.
    boost::asio::make_service<RuntimeOwner>(io_, this);
    const unsigned n = worker_count(workers);
    threads_.reserve(n);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

Runtime* Runtime::of(const boost::asio::any_io_executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    // use_service would create a missing service with a null runtime; asking first leaves other
    // contexts unchanged.
    if (!boost::asio::has_service<RuntimeOwner>(context)) return nullptr;
    return boost::asio::use_service<RuntimeOwner>(context).runtime;
}

void Runtime::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    blocking_.stop();
    blocking_.join();
    lookups_.stop();
}
