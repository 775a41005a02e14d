/*
 * Mixes the input, eight bytes at a time, into four 64-bit words seeded from the key, then folds
 * them into one hash. siphash hands each block to SipState::absorb, which runs the rounds;
 * load_le64 assembles a block by shifts, so its value does not depend on the machine's byte order.
 * process_sip_key supplies one key that its callers share read-only.
 */
#include "core/siphash.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "core/text.hpp"

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    template <int Compression>
    void absorb(std::uint64_t m) noexcept {
        v3 ^= m;
        for (int i = 0; i < Compression; ++i) round();
        v0 ^= m;
    }
};

std::uint64_t load_le64(const char* p) noexcept {
    std::uint64_t m = 0;
    for (int i = 7; i >= 0; --i) m = (m << 8) | static_cast<unsigned char>(p[i]);
    return m;
}

}  // namespace

template <int Compression, int Finalization>
std::uint64_t siphash(const SipKey& key, std::string_view bytes) noexcept {
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
               key.k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = bytes.size() - bytes.size() % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb<Compression>(load_le64(bytes.data() + i));
    // The last block: the remaining bytes, and the length's low byte at the top.
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
    // For 11 bytes, whole is 8 and bytes 10, 9 and 8 land at shifts 16, 8 and 0. At most seven
    // bytes remain, so they stay clear of the length in the top byte. Empty input still absorbs
    // one block, of value zero.
    for (std::size_t i = bytes.size(); i > whole; --i)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i - 1])) << (8 * (i - 1 - whole));
    s.absorb<Compression>(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < Finalization; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template std::uint64_t siphash<1, 3>(const SipKey& key, std::string_view bytes) noexcept;
template std::uint64_t siphash<2, 4>(const SipKey& key, std::string_view bytes) noexcept;

const SipKey& process_sip_key() noexcept {
    // A local static is initialized once even when several threads arrive together, so hashes made
    // on different threads agree.
    static const SipKey key = [] {
        std::array<std::uint8_t, 16> b;
        os_random_bytes(b);
        SipKey k;
        std::memcpy(&k.k0, b.data(), 8);
        std::memcpy(&k.k1, b.data() + 8, 8);
        return k;
    }();
    return key;
}
