/*
 * Converts bytes, numbers, system errors and random data to text, and reads words, lines and
 * numbers out of text. Checking, repairing and shortening UTF-8 rest on next_sequence, which
 * measures one valid or invalid run; its callers advance by that length, which is at least 1, so
 * their scans end. os_random_bytes feeds new_uuid_v4, which prints through hex_lower. Functions
 * that return views point into the caller's text, which must outlive them. No function here keeps
 * state of its own between calls.
 */
#include "core/text.hpp"

#include <sys/random.h>

#include <array>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

// Length of the valid UTF-8 sequence at `i`, or the length of the maximal invalid
// subpart there (at least 1) with `valid` false. Follows the Unicode "best practice"
// for U+FFFD substitution.
std::size_t next_sequence(std::string_view s, std::size_t i, bool& valid) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The first byte is read without a check, so i must be below s.size().
    const unsigned char c = b(i);
    valid = true;
    if (c < 0x80) return 1;
    std::size_t need;
    // These bounds apply to the second byte only. The narrower ones below shut out overlong forms
    // (E0 followed by less than A0, F0 by less than 90), surrogates (ED by more than 9F) and
    // values above U+10FFFF (F4 by more than 8F).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes (80 to BF), C0, C1 and F5 to FF cannot start a sequence, so
        // each is an invalid run of one byte.
        valid = false;
        return 1;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        const unsigned char t = b(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (t < min || t > max) break;
    }
    // k counts the bytes accepted so far. For E2 82 41 the loop stops at k = 2: those two bytes
    // form one invalid run, and 41 is read next as a character of its own.
    if (k == need + 1) return k;
    valid = false;
    return k;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // Only a first estimate: a single invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool valid;
        std::size_t n = next_sequence(bytes, i, valid);
        if (valid)
            out.append(bytes.substr(i, n));
        else
            out.append("\xEF\xBF\xBD");
        i += n;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        bool valid;
        i += next_sequence(bytes, i, valid);
        if (!valid) return false;
    }
    return true;
}

std::string valid_utf8(std::string text) {
    if (is_valid_utf8(text)) return text;
    return lossy_utf8(text);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    }
    return out;
}

void os_random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver fewer bytes than asked, so done tracks how far the buffer is
        // filled; a call interrupted by a signal is repeated.
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no random source: nothing safe to hand out
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> b;
    os_random_bytes(b);
    // The version goes into the high half of byte 6 and the variant into the top two bits of byte
    // 8: FF becomes 4F and BF. The other 122 bits stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string out = hex_lower(b);
    for (std::size_t at : {20, 16, 12, 8}) out.insert(at, 1, '-');  // from the back: earlier places hold
    return out;
}

namespace {
// The GNU strerror_r answers its text, which may be a static one rather than `buf`; the
// POSIX one fills `buf` and answers 0 or an error.
[[maybe_unused]] const char* strerror_r_text(const char* answer, const char*) { return answer; }
// The return type of the platform's strerror_r picks the overload at compile time. A null answer
// makes os_error_text fall back to the bare number.
[[maybe_unused]] const char* strerror_r_text(int answer, const char* buf) { return answer == 0 ? buf : nullptr; }
}  // namespace

// Commands and checks run on every worker thread: strerror's shared buffer is not for them.
std::string os_error_text(int err) {
    std::array<char, 256> buf{};
    const char* text = strerror_r_text(::strerror_r(err, buf.data(), buf.size()), buf.data());
    if (text == nullptr) return "Unknown error " + std::to_string(err);
    return text;
}

std::string os_error_with_number(int err) {
    return os_error_text(err) + " (os error " + std::to_string(err) + ")";
}

std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
constexpr std::string_view white_space = " \t\n\v\f\r";
}  // namespace

std::string_view trim_space(std::string_view text) {
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) return {};
    // For "  ab " the first kept place is 2 and the last is 3, giving length 2. The second search
    // cannot fail, since the first one found a character.
    return text.substr(first, text.find_last_not_of(white_space) - first + 1);
}

std::string_view first_word(std::string_view text) {
    const auto start = text.find_first_not_of(white_space);
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    return text.substr(0, text.find_first_of(white_space));
}

template <class Number>
std::optional<Number> word_as_number(std::string_view word, NumberWord rules) {
    // std::from_chars does not accept a leading '+' itself. A lone "+" becomes an empty word and
    // is refused below.
    if (rules.plus_sign && word.starts_with('+')) word.remove_prefix(1);
    const char* const end = word.data() + word.size();
    Number value{};
    std::from_chars_result read{};
    if constexpr (std::is_floating_point_v<Number>) {
        const auto format = rules.fixed ? std::chars_format::fixed : std::chars_format::general;
        read = std::from_chars(word.data(), end, value, format);
    } else {
        read = std::from_chars(word.data(), end, value);
    }
    // read.ptr stops at the first character not used, so "12ms" is refused although 12 was read;
    // 70000 as std::uint16_t is refused through read.ec.
    if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
    if constexpr (std::is_floating_point_v<Number>) {
        if (rules.finite && !std::isfinite(value)) return std::nullopt;
    }
    return value;
}

template std::optional<std::int32_t> word_as_number(std::string_view, NumberWord);
template std::optional<std::uint16_t> word_as_number(std::string_view, NumberWord);
template std::optional<std::uint32_t> word_as_number(std::string_view, NumberWord);
template std::optional<std::uint64_t> word_as_number(std::string_view, NumberWord);
template std::optional<float> word_as_number(std::string_view, NumberWord);
template std::optional<double> word_as_number(std::string_view, NumberWord);

std::string fixed_text(double value, int digits) {
    // The largest double has 309 digits before the point; with a sign and the point, 89 places are
    // left for decimals.
    char buffer[400];  // room for any double written in full
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (ec != std::errc()) return "NaN";
    return std::string(buffer, end);
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // "a\n\nb\n" gives "a", "" and "b". A carriage return stays in its line, unlike in
        // first_line.
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

namespace {
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; seen < count && end < text.size(); ++seen) {
        // Takes a lead byte, then the continuation bytes behind it: for C3 A9 41 and a count of 1,
        // end becomes 2. A count beyond the text gives the whole text.
        ++end;
        while (end < text.size() && is_continuation_byte(text[end])) ++end;
    }
    return text.substr(0, end);
}

std::string shorten_utf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) return valid_utf8(std::move(text));
    // Whole sequences (valid or not) that end within the limit; the one that byte `limit`
    // falls in is dropped.
    std::size_t cut = 0;
    for (bool valid; cut < limit;) {
        // cut is a valid index here because the text is longer than limit. With limit 4, "abc€"
        // takes three one-byte steps; the euro sign would end at byte 6, so cut stays 3.
        const std::size_t n = next_sequence(text, cut, valid);
        if (cut + n > limit) break;
        cut += n;
    }
    text.resize(cut);
    // limit bounds the bytes kept from the input, not the result: the ellipsis adds three bytes,
    // and replacement characters can add more.
    return valid_utf8(std::move(text)) + "\u2026";
}
