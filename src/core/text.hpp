#pragma once
// Small text helpers shared by every module.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Decodes bytes as UTF-8, putting U+FFFD in place of each maximal invalid subpart
// (so "\xff\xff" gives two replacement characters, a truncated sequence one).
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Lower-case hexadecimal, two digits per byte, first byte first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// A random version-4 UUID in hyphenated lower-case text.
std::string new_uuid_v4();

// Fills `out` from the operating system's random source; aborts when it cannot.
void os_random_bytes(std::span<std::uint8_t> out);

// Unix time in whole seconds.
std::int64_t unix_now();
