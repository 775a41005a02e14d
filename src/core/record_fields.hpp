#pragma once
// What a record's declaration needs: the JSON type names, the names of an enumeration's
// variants and a record's field list. Include this beside a record; the reader and the
// writer that follow the field list are in core/json_reader.hpp, included only where JSON
// is built or read.
//
// A record describes itself once, as a tuple of fields in declaration order:
//
//   struct Thing { std::string name; std::uint16_t port = 0; };
//   RECORD_FIELDS(Thing, field("name", &Thing::name), field("port", &Thing::port));
//
// and then `read_record<Thing>(value)` and `record_to_json(thing)` both follow it.
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

// Records are written in declaration order.
using Json = nlohmann::ordered_json;

// ---- enumerations -------------------------------------------------------------------
// An enumeration the reader knows specialises enum_names with its variants in order:
//   template <> constexpr std::array enum_names<Role> = {
//       std::pair{Role::agent, "agent"}, ...};
template <class E>
constexpr std::array<std::pair<E, const char*>, 0> enum_names{};

template <class E>
concept NamedEnum = std::is_enum_v<E> && (enum_names<E>.size() > 0);

template <NamedEnum E>
const char* enum_name(E value) {
    for (const auto& [v, name] : enum_names<E>)
        if (v == value) return name;
    return "";
}

// ---- records ------------------------------------------------------------------------
template <class T>
constexpr bool has_record_fields = false;

template <class Rec, class M>
struct Field {
    const char* key;
    M Rec::*member;
    bool required = false;
    // An inclusive upper bound for an integer member, checked after its type's range.
    std::optional<std::uint64_t> max_value{};
};

// A key that takes its missing value (the member's value in the start record) when absent.
template <class Rec, class M>
constexpr Field<Rec, M> field(const char* key, M Rec::*member) {
    return {key, member, false, std::nullopt};
}
// A key that must be present.
template <class Rec, class M>
constexpr Field<Rec, M> required_field(const char* key, M Rec::*member) {
    return {key, member, true, std::nullopt};
}
// An integer key with an upper bound of its own.
template <class Rec, class M>
constexpr Field<Rec, M> bounded_field(const char* key, M Rec::*member, std::uint64_t max_value) {
    return {key, member, false, max_value};
}

// Specialised next to each record: its fields in declaration order.
template <class Rec>
constexpr auto record_fields = std::tuple<>{};

// A record whose array form must hold a value for every key (others may stop early and
// leave the rest at their missing values).
template <class Rec>
constexpr bool record_array_exact = false;

template <class Rec>
concept Record = has_record_fields<Rec>;

// Declares that a record has a field list; use right after specialising record_fields.
#define RECORD_FIELDS(Rec, ...)                                  \
    template <>                                                  \
    inline constexpr auto record_fields<Rec> = std::make_tuple(__VA_ARGS__); \
    template <>                                                  \
    inline constexpr bool has_record_fields<Rec> = true
