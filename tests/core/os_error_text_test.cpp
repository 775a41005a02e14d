/*
 * Checks the text given for system error numbers, first against fixed expected strings on one
 * thread, then from several threads at once that compare their own results and leave the counts to
 * the main thread.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace {

TEST(OsErrorText, ThePlatformsTexts) {
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "No such file or directory"},
        {ECHILD, "No child processes"},
        {EMFILE, "Too many open files"},
        {0, "Success"},
        {123456, "Unknown error 123456"},
        {-7, "Unknown error -7"},
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(os_error_text(err), text) << err;
    EXPECT_EQ(os_error_with_number(ECHILD), "No child processes (os error 10)");
}

TEST(OsErrorText, EachThreadGetsItsOwnText) {
    // Unknown numbers are the ones a shared buffer would mix up between threads.
    constexpr int threads = 8;
    constexpr int rounds = 20000;
    // One counter per worker, written only by that worker, so no lock is needed.
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &wrong] {
            const int known = t % 2 ? ENOENT : EMFILE;
            const std::string known_text = t % 2 ? "No such file or directory" : "Too many open files";
            for (int i = 0; i < rounds; ++i) {
                // The ranges don't overlap: worker 0 uses 100000 to 119999, worker 1 starts at
                // 120000. Another worker's text therefore can't match by chance.
                const int unknown = 100000 + t * rounds + i;
                if (os_error_text(unknown) != "Unknown error " + std::to_string(unknown)) ++wrong[t];
                if (os_error_text(known) != known_text) ++wrong[t];
            }
        });
    }
    // The counters may be read only after the joins.
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
