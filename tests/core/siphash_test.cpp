#include "core/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The reference vectors' setting: key bytes 00..0f, message n the bytes 00..(n-1).
//
// Computed from the algorithm's definition by this independent Python model (the same
// model with 2 compression and 4 finalization rounds gives the SipHash-2-4 vectors of the
// reference implementation, 0x726fdb47dd0e0e31 for the empty message and the paper's
// worked example 0xa129ca6149be45e5 for 15 bytes; 1-3 differs only in the round counts):
//
//   M = (1 << 64) - 1
//   def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
//   def sipround(v0, v1, v2, v3):
//       v0 = (v0 + v1) & M; v1 = rotl(v1, 13) ^ v0; v0 = rotl(v0, 32)
//       v2 = (v2 + v3) & M; v3 = rotl(v3, 16) ^ v2
//       v0 = (v0 + v3) & M; v3 = rotl(v3, 21) ^ v0
//       v2 = (v2 + v1) & M; v1 = rotl(v1, 17) ^ v2; v2 = rotl(v2, 32)
//       return v0, v1, v2, v3
//   def siphash(c, d, key, msg):
//       k0, k1 = int.from_bytes(key[:8], 'little'), int.from_bytes(key[8:], 'little')
//       v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d,
//            k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]
//       whole = len(msg) - len(msg) % 8
//       blocks = [int.from_bytes(msg[i:i + 8], 'little') for i in range(0, whole, 8)]
//       blocks.append(((len(msg) & 0xff) << 56) | int.from_bytes(msg[whole:], 'little'))
//       for m in blocks:
//           v[3] ^= m
//           for _ in range(c): v = list(sipround(*v))
//           v[0] ^= m
//       v[2] ^= 0xff
//       for _ in range(d): v = list(sipround(*v))
//       return v[0] ^ v[1] ^ v[2] ^ v[3]
//   for n in range(64): print(hex(siphash(1, 3, bytes(range(16)), bytes(range(n)))))
constexpr std::uint64_t reference_1_3[64] = {
    0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL, 0x8bf80ab8e7ddf7fbULL,
    0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL, 0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL,
    0x369095118d299a8eULL, 0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
    0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL, 0xd320d86d2a519956ULL,
    0xcc4fdd1a7d908b66ULL, 0x9cf2689063dbd80cULL, 0x8ffc389cb473e63eULL, 0xf21f9de58d297d1cULL,
    0xc0dc2f46a6cce040ULL, 0xb992abfe2b45f844ULL, 0x7ffe7b9ba320872eULL, 0x525a0e7fdae6c123ULL,
    0xf464aeb267349c8cULL, 0x45cd5928705b0979ULL, 0x3a3e35e3ca9913a5ULL, 0xa91dc74e4ade3b35ULL,
    0xfb0bed02ef6cd00dULL, 0x88d93cb44ab1e1f4ULL, 0x540f11d643c5e663ULL, 0x2370dd1f8c21d1bcULL,
    0x81157b6c16a7b60dULL, 0x4d54b9e57a8ff9bfULL, 0x759f12781f2a753eULL, 0xcea1a3bebf186b91ULL,
    0x2cf508d3ada26206ULL, 0xb6101c2da3c33057ULL, 0xb3f47496ae3a36a1ULL, 0x626b57547b108392ULL,
    0xc1d2363299e41531ULL, 0x667cc1923f1ad944ULL, 0x65704ffec8138825ULL, 0x24f280d1c28949a6ULL,
    0xc2ca1cedfaf8876bULL, 0xc2164bfc9f042196ULL, 0xa16e9c9368b1d623ULL, 0x49fb169c8b5114fdULL,
    0x9f3143f8df074c46ULL, 0xc6fdaf2412cc86b3ULL, 0x7eaf49d10a52098fULL, 0x1cf313559d292f9aULL,
    0xc44a30dda2f41f12ULL, 0x36fae98943a71ed0ULL, 0x318fb34c73f0bce6ULL, 0xa27abf3670a7e980ULL,
    0xb4bcc0db243c6d75ULL, 0x23f8d852fdb71513ULL, 0x8f035f4da67d8a08ULL, 0xd89cd0e5b7e8f148ULL,
    0xf6f4e6bcf7a644eeULL, 0xaec59ad80f1837f2ULL, 0xc3b2f6154b6694e0ULL, 0x9d199062b7bbb3a8ULL,
};

TEST(SipHash13, MatchesTheReferenceVectorsAtEveryLength) {
    const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::string message;
    for (std::size_t n = 0; n < 64; ++n) {
        EXPECT_EQ(siphash_1_3(key, message), reference_1_3[n]) << "length " << n;
        message.push_back(static_cast<char>(n));
    }
}

TEST(SipHash13, TablesHashUnderOneRandomKeyPerProcess) {
    const std::string id = "bl_radio_present";
    const SipKey& key = process_sip_key();
    EXPECT_EQ(&process_sip_key(), &key);
    // Drawn, not fixed: not all zero (a false failure has a chance of 2^-128).
    EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
    EXPECT_EQ(SipStringHash{}(id), static_cast<std::size_t>(siphash_1_3(key, id)));
    EXPECT_NE(SipStringHash{}(id), static_cast<std::size_t>(siphash_1_3(SipKey{}, id)));
}

}  // namespace
