/*
 * Records known values in a LatencyHistogram and compares its count, mean, extremes and quantiles
 * with answers worked out by hand or from the sorted values. Values below 2048 are expected back
 * exactly; above that, neighbours share a bucket whose width doubles with each power of two, so
 * quantiles and max answer its upper edge and min its lower one. The later tests turn to ranks at
 * counts near the top of 64 bits, to repeated recording and to random data.
 */
#include "histogram/histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Ranks worked out independently, in twice the width.
__extension__ typedef unsigned __int128 WideCount;

// Filled by position, so the order matters: four quantiles, then mean, min and max. The quantiles
// and max are upper bucket edges, min a lower one.
struct Expected {
    std::uint64_t p50, p95, p99, p999, mean, min, max;
};

void expect_summary(const LatencyHistogram& h, const Expected& e) {
    EXPECT_EQ(h.value_at_quantile(0.5), e.p50);
    EXPECT_EQ(h.value_at_quantile(0.95), e.p95);
    EXPECT_EQ(h.value_at_quantile(0.99), e.p99);
    EXPECT_EQ(h.value_at_quantile(0.999), e.p999);
    // The cast drops the fraction: 1 to 1000 average 500.5, which is compared as 500.
    EXPECT_EQ(static_cast<std::uint64_t>(h.mean()), e.mean);
    EXPECT_EQ(h.min(), e.min);
    EXPECT_EQ(h.max(), e.max);
}

TEST(LatencyHistogram, OneToAThousand) {
    LatencyHistogram h;
    for (std::uint64_t v = 1; v <= 1000; ++v) ASSERT_TRUE(h.record(v));
    EXPECT_EQ(h.total_count(), 1000u);
    expect_summary(h, {500, 950, 990, 999, 500, 1, 1000});
}

TEST(LatencyHistogram, OneToAHundredThousand) {
    LatencyHistogram h;
    for (std::uint64_t v = 1; v <= 100000; ++v) ASSERT_TRUE(h.record(v));
    // From 65,536 to 131,071 a bucket is 64 wide, so rank 95,000 lies in 94,976 to 95,039 and
    // answers 95,039. Max passes the largest value recorded in the same way: 100,000 answers
    // 100,031.
    expect_summary(h, {50015, 95039, 99007, 99903, 50000, 1, 100031});
}

TEST(LatencyHistogram, SingleValueAnswersItsHighestEquivalentAtEveryQuantile) {
    LatencyHistogram h;
    ASSERT_TRUE(h.record(5000));
    // Quantile 0 still means the first value, not rank 0. 5000 shares its bucket with 5001 to
    // 5003.
    for (double q : {0.0, 0.001, 0.5, 0.95, 0.99, 0.999, 1.0}) EXPECT_EQ(h.value_at_quantile(q), 5003u) << q;
    EXPECT_EQ(h.min(), 5000u);
    EXPECT_EQ(h.max(), 5003u);
}

TEST(LatencyHistogram, RangeEnds) {
    LatencyHistogram h;
    EXPECT_TRUE(h.record(60'000'000));
    EXPECT_EQ(h.max(), 60'030'975u);
    // The limit applies to the value, not to its bucket: 60,000,001 lies in the bucket 60,000,000
    // has just used, and is still refused.
    EXPECT_FALSE(h.record(60'000'001));
    EXPECT_FALSE(h.record(0));
    EXPECT_FALSE(h.record(67'108'863));
    EXPECT_EQ(h.total_count(), 1u);
    EXPECT_TRUE(h.record(1));
    EXPECT_EQ(h.min(), 1u);
}

TEST(LatencyHistogram, EmptyAnswersZeroEverywhere) {
    LatencyHistogram h;
    // The mean of nothing has to be 0 rather than 0/0, since casting a NaN to an integer is
    // undefined.
    expect_summary(h, {0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(h.total_count(), 0u);
    EXPECT_EQ(h.value_at_quantile(1.0), 0u);
}

TEST(LatencyHistogram, AddMergesCountsAndExtremes) {
    LatencyHistogram low, high, both;
    for (std::uint64_t v = 1; v <= 500; ++v) {
        low.record(v);
        both.record(v);
    }
    for (std::uint64_t v = 501; v <= 1000; ++v) {
        high.record(v);
        both.record(v);
    }
    LatencyHistogram merged;
    merged.add(high);
    // An empty histogram reports min 0, which must not become the merged minimum.
    merged.add(LatencyHistogram{});
    merged.add(low);
    EXPECT_EQ(merged.total_count(), 1000u);
    expect_summary(merged, {500, 950, 990, 999, 500, 1, 1000});
    for (double q : {0.1, 0.5, 0.9, 0.999}) EXPECT_EQ(merged.value_at_quantile(q), both.value_at_quantile(q));
}

// Two values, the lower one counted `low` times and the higher one `high` times: the rank
// ceil(count × permille ÷ 1000) falls on the lower one exactly when it is at most `low`.
TEST(LatencyHistogram, PermilleRanksAreWholeNumbersAtAnyCount) {
    struct Case {
        std::uint64_t low, high;
        std::uint32_t permille;
    };
    const std::uint64_t most = ~std::uint64_t{0};
    const Case cases[] = {
        {499, 501, 500},  {500, 500, 500},   {949, 51, 950},   {950, 50, 950}, {0, 1, 0},
        {1, 0, 1000},     {998, 1001, 999},  {999, 1, 999},    {1, 1, 2000},
        // 1,001,000,999 values: rank 999,999,999, which a rank worked out in floating point
        // misses by one
        {999'999'998, 1'001'001, 999},      {999'999'999, 1'001'000, 999},
        {most / 1000 * 999 - 1, most - (most / 1000 * 999 - 1), 999},
        {most - 1, 1, 1000},
    };
    for (const Case& c : cases) {
        LatencyHistogram h;
        ASSERT_TRUE(h.record(100, c.low));
        ASSERT_TRUE(h.record(5000, c.high));
        const std::uint64_t n = c.low + c.high;
        const std::uint64_t m = std::min<std::uint32_t>(c.permille, 1000);
        // The product can pass 64 bits, hence the wide type. With 499 + 501 values at 500, (1000 ×
        // 500 + 999) / 1000 is 500, one past the 499 low ones, so 5003 is wanted.
        const WideCount exact_rank = (static_cast<WideCount>(n) * m + 999) / 1000;
        // At permille 0 the rank comes out as 0, which is at most any `low`; the second test keeps
        // an empty low side from being chosen.
        const std::uint64_t want = exact_rank <= c.low && c.low > 0 ? 100 : 5003;
        EXPECT_EQ(h.value_at_permille(c.permille), want) << c.low << " + " << c.high << " at " << c.permille;
    }
}

TEST(LatencyHistogram, RecordingManyTimesCountsThemAll) {
    LatencyHistogram h;
    // A count of zero is accepted but leaves no trace: max stays 0.
    EXPECT_TRUE(h.record(300, 0));
    EXPECT_EQ(h.total_count(), 0u);
    EXPECT_EQ(h.max(), 0u);
    EXPECT_TRUE(h.record(300, 7));
    EXPECT_FALSE(h.record(0, 7));
    EXPECT_FALSE(h.record(60'000'001, 7));
    EXPECT_EQ(h.total_count(), 7u);
    EXPECT_EQ(h.min(), 300u);
    EXPECT_EQ(h.value_at_permille(1000), 300u);
}

// The value at rank r is at least the exact sorted value x there and below x + max(1, x / 1024).
TEST(LatencyHistogram, QuantilesStayWithinThreeDigitsOfTheExactValue) {
    std::mt19937_64 rng(20261226);
    for (int round = 0; round < 20; ++round) {
        // Values spread over every power of two of the range.
        std::uniform_real_distribution<double> exponent(0, std::log2(60'000'000.0));
        std::uniform_int_distribution<int> size(1, 5000);
        std::vector<std::uint64_t> values(static_cast<std::size_t>(size(rng)));
        LatencyHistogram h;
        for (auto& v : values) {
            // Rounding in exp2 must not push a value out of the range that record accepts.
            v = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::exp2(exponent(rng))), 1, 60'000'000);
            ASSERT_TRUE(h.record(v));
        }
        std::sort(values.begin(), values.end());
        const std::uint64_t n = values.size();
        for (std::uint64_t k : {0u, 1u, 10u, 250u, 500u, 900u, 950u, 990u, 999u, 1000u}) {
            // rank = ceil(k × n / 1000), at least 1, in whole numbers
            const std::uint64_t rank = std::max<std::uint64_t>(1, (k * n + 999) / 1000);
            const std::uint64_t x = values[rank - 1];
            const std::uint64_t got = h.value_at_quantile(static_cast<double>(k) / 1000);
            EXPECT_GE(got, x) << "n " << n << " q " << k;
            // For x = 5000 the bound is 5004, so 5003 passes. Below 2048 the margin is 1, which
            // demands the exact value.
            EXPECT_LT(got, x + std::max<std::uint64_t>(1, x / 1024)) << "n " << n << " q " << k;
        }
        EXPECT_EQ(h.min(), LatencyHistogram::lowest_equivalent(values.front()));
        EXPECT_EQ(h.max(), LatencyHistogram::highest_equivalent(values.back()));
    }
}

}  // namespace
