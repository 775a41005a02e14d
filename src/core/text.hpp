#pragma once
// Small text helpers shared by every module.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Decodes bytes as UTF-8, putting U+FFFD in place of each maximal invalid subpart
// (so "\xff\xff" gives two replacement characters, a truncated sequence one).
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The text every message, page answer and log line is made of: valid UTF-8 comes back
// unchanged, anything else as lossy_utf8 gives it.
std::string valid_utf8(std::string text);

// Without the white space (space, tab, line feed, vertical tab, form feed, carriage return)
// at either end.
std::string_view trim_space(std::string_view text);

// `value` with `digits` digits after the decimal point, as "%.Nf" writes it in the C
// locale whatever locale the process runs in (the window toolkit switches it to the
// desktop's, whose decimal separator may be a comma).
std::string fixed_text(double value, int digits);

// The first word of `text`, words being separated by that white space.
std::string_view first_word(std::string_view text);

// What a word read as a number may hold besides what std::from_chars reads.
struct NumberWord {
    bool plus_sign = false;  // one leading '+', as tools print signed values ("+20")
    bool finite = false;     // floating point: "inf" and "nan" are refused
    bool fixed = false;      // floating point: decimal notation only ("1e3" is refused)
};

// The whole of `word` as a `Number`, read as std::from_chars reads it (decimal digits; a '-'
// for signed and floating-point types; "inf" and "nan" for floating-point ones): none when
// the word is empty, holds anything after the number, or the number is out of range.
// Built for std::int32_t, std::uint16_t, std::uint32_t, std::uint64_t, float and double.
template <class Number>
std::optional<Number> word_as_number(std::string_view word, NumberWord rules = {});

// The lines of `text`, split at line feeds; a final line feed ends the last line rather
// than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text);

// The text up to the first line feed, without it and without a carriage return before it.
std::string_view first_line(std::string_view text);

// The first `count` characters (not bytes) of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// At most `limit` bytes of `text`, as valid UTF-8: a longer text is cut at the start of the
// character that byte `limit` falls in, and "…" is added. Invalid bytes in what is kept
// become U+FFFD as in lossy_utf8.
std::string shorten_utf8(std::string text, std::size_t limit);

// Lower-case hexadecimal, two digits per byte, first byte first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// A random version-4 UUID in hyphenated lower-case text.
std::string new_uuid_v4();

// Fills `out` from the operating system's random source; aborts when it cannot.
void os_random_bytes(std::span<std::uint8_t> out);

// The operating system's text for an error number: "No such file or directory".
std::string os_error_text(int err);
// The same followed by the number: "No such file or directory (os error 2)".
std::string os_error_with_number(int err);

// Unix time in whole seconds.
std::int64_t unix_now();
