#pragma once
// A fixed-size high-dynamic-range histogram of round trips in whole microseconds: 64-bit
// counts, values 1 to 60,000,000 (60 s), three significant decimal digits.
//
// Layout: 2048 sub-buckets in the first bucket (every value below 2048 has its own count),
// then one bucket per power of two, each holding the upper 1024 sub-buckets of its range at
// twice the width of the bucket before. Sixteen buckets reach 67,108,863; recording checks
// the narrower range itself. The counts are allocated whole at creation (17,408 of them,
// about 140 KB) and recording is constant time.
#include <cstddef>
#include <cstdint>
#include <vector>

class LatencyHistogram {
public:
    static constexpr std::uint64_t lowest_value = 1;
    static constexpr std::uint64_t highest_value = 60'000'000;

    LatencyHistogram();

    // Counts `value` once (or `times` times); a value outside lowest_value..highest_value is
    // refused (false) and not counted.
    bool record(std::uint64_t value, std::uint64_t times = 1);

    std::uint64_t total_count() const { return total_; }
    // Mean over the middle of each recorded value's range of equivalent values; 0 when empty.
    double mean() const;
    // The lowest value equivalent to the smallest recorded one; 0 when empty.
    std::uint64_t min() const;
    // The highest value equivalent to the largest recorded one; 0 when empty.
    std::uint64_t max() const;
    // The value reached at rank ceil(q × count), at least 1, answered as the highest value
    // equivalent to the one at that rank; q is clamped to 0..1; 0 when empty.
    std::uint64_t value_at_quantile(double q) const;
    // The same at rank ceil(count × permille ÷ 1000), worked out in whole numbers so that no
    // rounding moves it (permille above 1000 counts as 1000).
    std::uint64_t value_at_permille(std::uint32_t permille) const;

    // Adds every count of `other` (same layout: every LatencyHistogram has it).
    void add(const LatencyHistogram& other);

    // The range of values that share `value`'s count.
    static std::uint64_t lowest_equivalent(std::uint64_t value);
    static std::uint64_t highest_equivalent(std::uint64_t value);

    static constexpr std::size_t counts_length = 17 * 1024;

private:
    // The highest value equivalent to the one at `rank` (raised to 1, cut to the count).
    std::uint64_t value_at_rank(std::uint64_t rank) const;

    std::vector<std::uint64_t> counts_;
    std::uint64_t total_ = 0;
    std::uint64_t min_ = 0;
    std::uint64_t max_ = 0;
};
