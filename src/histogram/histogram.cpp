#include "histogram/histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {
// Three significant digits need single-unit resolution up to 2 × 10^3, so 2^11 sub-buckets.
constexpr int sub_bucket_half_magnitude = 10;
constexpr std::uint64_t sub_bucket_half_count = std::uint64_t{1} << sub_bucket_half_magnitude;  // 1024
constexpr std::uint64_t sub_bucket_mask = 2 * sub_bucket_half_count - 1;                         // 2047
constexpr int bucket_count = 16;
// The first bucket covers values below 2048 and each further one doubles that: 2048 << 15 is
// 67,108,864, above the 60,000,000 limit.
static_assert((2 * sub_bucket_half_count << (bucket_count - 1)) > LatencyHistogram::highest_value);
static_assert(LatencyHistogram::counts_length == (bucket_count + 1) * sub_bucket_half_count);

struct Position {
    int bucket;
    std::uint64_t sub_bucket;
};

// For 5000 the highest set bit is 12, so the bucket is 2 and the sub-bucket 5000 >> 2 = 1250. The
// mask keeps values below 2048, zero included, in bucket 0.
Position position_of(std::uint64_t value) {
    // The bucket is how far the highest set bit lies above the first bucket's 11 bits.
    const int bucket = 63 - std::countl_zero(value | sub_bucket_mask) - sub_bucket_half_magnitude;
    return {bucket, value >> bucket};
}

// 5000 (bucket 2, sub-bucket 1250) gives 3 × 1024 + 226 = 3298. In bucket 0 a sub-bucket below
// 1024 makes the subtraction wrap, and the unsigned addition wraps it back: 100 lands at index
// 100.
std::size_t index_of(std::uint64_t value) {
    const Position p = position_of(value);
    return static_cast<std::size_t>((std::uint64_t(p.bucket + 1) << sub_bucket_half_magnitude) +
                                    (p.sub_bucket - sub_bucket_half_count));
}

// The inverse of index_of, giving the lowest value of the slot: 3298 yields bucket 2 and
// sub-bucket 1250, hence 5000. The first 1024 slots come out as bucket -1 and belong to the lower
// half of bucket 0.
std::uint64_t value_at_index(std::size_t index) {
    int bucket = static_cast<int>(index >> sub_bucket_half_magnitude) - 1;
    std::uint64_t sub_bucket = (index & (sub_bucket_half_count - 1)) + sub_bucket_half_count;
    if (bucket < 0) {
        sub_bucket -= sub_bucket_half_count;
        bucket = 0;
    }
    return sub_bucket << bucket;
}

std::uint64_t equivalent_range(std::uint64_t value) { return std::uint64_t{1} << position_of(value).bucket; }
}  // namespace

LatencyHistogram::LatencyHistogram() : counts_(counts_length, 0) {}

std::uint64_t LatencyHistogram::lowest_equivalent(std::uint64_t value) {
    const Position p = position_of(value);
    return p.sub_bucket << p.bucket;
}

std::uint64_t LatencyHistogram::highest_equivalent(std::uint64_t value) {
    return lowest_equivalent(value) + equivalent_range(value) - 1;
}

bool LatencyHistogram::record(std::uint64_t value, std::uint64_t times) {
    if (value < lowest_value || value > highest_value) return false;
    if (times == 0) return true;
    counts_[index_of(value)] += times;
    if (total_ == 0 || value < min_) min_ = value;
    if (total_ == 0 || value > max_) max_ = value;
    total_ += times;
    return true;
}

double LatencyHistogram::mean() const {
    if (total_ == 0) return 0;
    long double sum = 0;
    for (std::size_t i = 0; i < counts_length; ++i) {
        if (counts_[i] == 0) continue;
        const std::uint64_t v = value_at_index(i);
        const std::uint64_t middle = lowest_equivalent(v) + (equivalent_range(v) >> 1);
        sum += static_cast<long double>(middle) * static_cast<long double>(counts_[i]);
    }
    return static_cast<double>(sum / static_cast<long double>(total_));
}

std::uint64_t LatencyHistogram::min() const { return total_ == 0 ? 0 : lowest_equivalent(min_); }

std::uint64_t LatencyHistogram::max() const { return total_ == 0 ? 0 : highest_equivalent(max_); }

std::uint64_t LatencyHistogram::value_at_quantile(double q) const {
    if (total_ == 0) return 0;
    if (!(q > 0)) q = 0;  // NaN too
    q = std::min(q, 1.0);
    // q × count comes out a hair above a whole rank when q is not exact in binary (0.95 ×
    // 1000); such a hair must not raise the rank by one.
    const long double exact = static_cast<long double>(q) * static_cast<long double>(total_);
    auto rank = static_cast<std::uint64_t>(std::ceil(exact * (1 - 1e-12L)));
    return value_at_rank(rank);
}

std::uint64_t LatencyHistogram::value_at_permille(std::uint32_t permille) const {
    if (total_ == 0) return 0;
    const std::uint64_t m = std::min<std::uint32_t>(permille, 1000);
    // ceil(total × m ÷ 1000) without overflow: the thousands of the total exactly, then the rest.
    const std::uint64_t rank = total_ / 1000 * m + (total_ % 1000 * m + 999) / 1000;
    return value_at_rank(rank);
}

std::uint64_t LatencyHistogram::value_at_rank(std::uint64_t rank) const {
    rank = std::clamp<std::uint64_t>(rank, 1, total_);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < counts_length; ++i) {
        seen += counts_[i];
        if (seen >= rank) return highest_equivalent(value_at_index(i));
    }
    return max();
}

void LatencyHistogram::add(const LatencyHistogram& other) {
    if (other.total_ == 0) return;
    for (std::size_t i = 0; i < counts_length; ++i) counts_[i] += other.counts_[i];
    // Each side's extremes mean something only if it has counts, so the old total must still be in
    // place here.
    min_ = total_ == 0 ? other.min_ : std::min(min_, other.min_);
    max_ = total_ == 0 ? other.max_ : std::max(max_, other.max_);
    total_ += other.total_;
}
