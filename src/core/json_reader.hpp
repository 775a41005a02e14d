#pragma once
// The one strict reader for every record the program takes from outside: the config file,
// command arguments, station and traffic requests, probe parameters and link frames.
//
// Rules: an object or an array of the values in declaration order; unknown keys skipped;
// a key given twice is an error; missing keys take their missing values (or are an error
// when required); integers must be exact and in range; enumerations are their string or
// a one-key object whose value is null; strict UTF-8; nesting depth limited.
//
// Records describe themselves in core/record_fields.hpp; `read_record<Thing>(value)` and
// `record_to_json(thing)` here both follow that description.
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record_fields.hpp"
#include "core/result.hpp"

inline constexpr int json_max_depth = 64;

// Parses one JSON text strictly: duplicate keys, invalid UTF-8, nesting deeper than
// json_max_depth and anything but white space after the value are errors.
Result<Json> parse_json_strict(std::string_view text);

// A value read like parse_json_strict, except that a repeated key keeps its last value and
// is noted: at the top level, and at the level of each top-level value (by key for an object,
// by position for an array). A complete value followed by other characters is kept, with the
// reader's text for them in `trailing`.
struct NotedJson {
    Json value;
    std::optional<std::string> trailing;
    std::set<std::string> repeated_top_keys;
    std::map<std::string, std::string> member_repeats;  // first key repeated inside that member
    std::map<std::size_t, std::string> element_repeats;
};
Result<NotedJson> parse_json_noting_repeats(std::string_view text);

// Compact JSON text; invalid UTF-8 inside strings (never expected) is replaced, not thrown.
std::string json_text(const Json& value);
// The same text, appended to `out`; and that of a JSON string holding `text`.
void append_json_text(std::string& out, const Json& value);
void append_json_string(std::string& out, std::string_view text);

// The same value with every object's keys in sorted byte order (records bound for a
// Console, event payloads, platform_info).
Json with_sorted_keys(const Json& value);

// A short description of a JSON value for error messages: `null`, `a string "x"`, `7745.0`.
std::string describe_json(const Json& value);

// A text from the input as error messages quote it: in double quotes, cut on a character
// boundary to about 40 bytes (with "…"), valid UTF-8.
std::string quoted_for_message(std::string_view text);


std::string unknown_variant_message(std::string_view given, const std::vector<std::string_view>& names);

template <NamedEnum E>
Result<E> read_enum(const Json& v) {
    std::vector<std::string_view> names;
    for (const auto& p : enum_names<E>) names.push_back(p.second);
    const std::string* given = nullptr;
    std::string key;
    if (v.is_string()) {
        given = v.get_ptr<const std::string*>();
    } else if (v.is_object()) {
        if (v.size() != 1)
            return error("expected an enumeration name or an object with exactly one key, found an object with " +
                         std::to_string(v.size()) + " keys");
        if (!v.begin().value().is_null())
            return error("expected null as the value of variant " + quoted_for_message(v.begin().key()) +
                         ", found " + describe_json(v.begin().value()));
        key = v.begin().key();
        given = &key;
    } else {
        return error("expected an enumeration name, found " + describe_json(v));
    }
    for (const auto& [value, name] : enum_names<E>)
        if (*given == name) return value;
    return error(unknown_variant_message(*given, names));
}

// ---- leaf values --------------------------------------------------------------------
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

template <class Rec>
Result<Rec> read_record(const Json& v, Rec start = Rec{});
template <class Rec>
Json record_to_json(const Rec& rec);

template <class T>
Result<T> read_value(const Json& v);

template <class T>
Json write_value(const T& value);

std::string integer_type_name(bool is_signed, int bits);

template <std::integral I>
Result<I> read_integer(const Json& v) {
    const auto out_of_range = [&] {
        return error(describe_json(v) + " is out of range for " +
                     integer_type_name(std::is_signed_v<I>, int(sizeof(I) * 8)));
    };
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return out_of_range();
        return static_cast<I>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (n < 0) return out_of_range();
            if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return out_of_range();
        } else {
            if (n < std::numeric_limits<I>::min() || n > std::numeric_limits<I>::max()) return out_of_range();
        }
        return static_cast<I>(n);
    }
    return error("expected " + integer_type_name(std::is_signed_v<I>, int(sizeof(I) * 8)) + ", found " +
                 describe_json(v));
}

// A float that came from a 32-bit value is written with its own shortest digits
// (0.1f as 0.1, not 0.10000000149011612).
double float_for_json(float f);

template <class T>
Result<T> read_value(const Json& v) {
    if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return error("expected a string, found " + describe_json(v));
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return error("expected a boolean, found " + describe_json(v));
        return v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer<T>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) return error("expected a number, found " + describe_json(v));
        const T number = static_cast<T>(v.get<double>());
        // Beyond the type's range the number would be stored as an infinity, which JSON
        // cannot write back.
        if (!std::isfinite(number))
            return error(describe_json(v) + " is out of range for a " + std::to_string(sizeof(T) * 8) + "-bit float");
        return number;
    } else if constexpr (NamedEnum<T>) {
        return read_enum<T>(v);
    } else if constexpr (is_optional<T>::value) {
        if (v.is_null()) return T{};
        auto inner = read_value<typename T::value_type>(v);
        if (!inner) return inner.take_error();
        return T{std::move(inner).value()};
    } else if constexpr (is_vector<T>::value) {
        if (!v.is_array()) return error("expected an array, found " + describe_json(v));
        T out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto item = read_value<typename T::value_type>(v[i]);
            if (!item) return error("item " + std::to_string(i) + ": " + item.error());
            out.push_back(std::move(item).value());
        }
        return out;
    } else if constexpr (is_string_map<T>::value) {
        if (!v.is_object()) return error("expected an object, found " + describe_json(v));
        T out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto item = read_value<typename T::mapped_type>(it.value());
            if (!item) return error("key " + quoted_for_message(it.key()) + ": " + item.error());
            out.emplace(it.key(), std::move(item).value());
        }
        return out;
    } else {
        static_assert(has_record_fields<T>, "no reader for this type");
        return read_record<T>(v);
    }
}

template <class T>
Json write_value(const T& value) {
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (std::is_same_v<T, float>) {
        return float_for_json(value);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
        return value;
    } else if constexpr (NamedEnum<T>) {
        return enum_name(value);
    } else if constexpr (is_optional<T>::value) {
        if (!value) return nullptr;
        return write_value(*value);
    } else if constexpr (is_vector<T>::value) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(write_value(item));
        return out;
    } else if constexpr (is_string_map<T>::value) {
        Json out = Json::object();
        for (const auto& [k, item] : value) out[k] = write_value(item);
        return out;
    } else {
        static_assert(has_record_fields<T>, "no writer for this type");
        return record_to_json(value);
    }
}


// ---- records ------------------------------------------------------------------------
namespace json_reader_detail {
template <class Rec, class M>
std::optional<std::string> read_field(Rec& out, const Field<Rec, M>& f, const Json& v) {
    auto r = read_value<M>(v);
    if (!r) return "key \"" + std::string(f.key) + "\": " + r.error();
    if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
        if (f.max_value && static_cast<std::uint64_t>(r.value()) > *f.max_value)
            return "key \"" + std::string(f.key) + "\": " + std::to_string(r.value()) +
                   " is above the limit of " + std::to_string(*f.max_value);
    }
    out.*(f.member) = std::move(r).value();
    return std::nullopt;
}
}  // namespace json_reader_detail

// Reads a record from its object or array form. `start` holds the missing values.
template <class Rec>
Result<Rec> read_record(const Json& v, Rec start) {
    const auto& fields = record_fields<Rec>;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(record_fields<Rec>)>>;
    const auto for_each_field = [&](auto&& visit) {
        std::size_t index = 0;
        std::apply([&](const auto&... f) { ((visit(f, index), ++index), ...); }, fields);
    };
    const auto missing = [](const char* key) { return "missing key \"" + std::string(key) + "\""; };
    std::optional<std::string> failure;
    if (v.is_object()) {
        std::array<bool, count> seen{};
        for (auto it = v.begin(); it != v.end() && !failure; ++it) {
            for_each_field([&](const auto& f, std::size_t index) {
                if (failure || it.key() != f.key) return;
                seen[index] = true;
                failure = json_reader_detail::read_field(start, f, it.value());
            });
        }
        for_each_field([&](const auto& f, std::size_t index) {
            if (!failure && f.required && !seen[index]) failure = missing(f.key);
        });
    } else if (v.is_array()) {
        if (v.size() > count || (record_array_exact<Rec> && v.size() != count))
            return error(std::string(record_array_exact<Rec> ? "expected " : "expected at most ") +
                         std::to_string(count) + " values, found " + std::to_string(v.size()));
        for_each_field([&](const auto& f, std::size_t index) {
            if (failure) return;
            if (index < v.size())
                failure = json_reader_detail::read_field(start, f, v[index]);
            else if (f.required)
                failure = missing(f.key);
        });
    } else {
        return error("expected an object or an array, found " + describe_json(v));
    }
    if (failure) return error(*failure);
    return start;
}

template <class Rec>
Result<Rec> read_record_text(std::string_view text, Rec start = Rec{}) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return parsed.take_error();
    return read_record<Rec>(parsed.value(), std::move(start));
}

template <class Rec>
Json record_to_json(const Rec& rec) {
    Json out = Json::object();
    std::apply([&](const auto&... f) { ((out[f.key] = write_value(rec.*(f.member))), ...); }, record_fields<Rec>);
    return out;
}


