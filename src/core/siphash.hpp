#pragma once
// SipHash: a keyed 64-bit hash of a byte string, for hash tables whose keys come from
// outside (test ids from the page and from Consoles, keys of JSON objects being read), so
// that no one can choose keys that all fall in one bucket.
#include <cstddef>
#include <cstdint>
#include <string_view>

struct SipKey {
    std::uint64_t k0 = 0;  // the key's first 8 bytes, little-endian
    std::uint64_t k1 = 0;  // its last 8 bytes, little-endian
};

// SipHash-c-d: `Compression` rounds per 8-byte block, `Finalization` rounds at the end.
// Built for 1-3, which the tables use, and 2-4, the setting of the published test vectors.
template <int Compression, int Finalization>
std::uint64_t siphash(const SipKey& key, std::string_view bytes) noexcept;

// A 128-bit key drawn from the operating system's random source on first use, the same for
// the rest of the process.
const SipKey& process_sip_key() noexcept;

// The hash function of such tables: SipHash-1-3 under the process key.
struct SipStringHash {
    std::size_t operator()(std::string_view bytes) const noexcept {
        return static_cast<std::size_t>(siphash<1, 3>(process_sip_key(), bytes));
    }
};
