#pragma once
// The fixed list of built-in tests the system knows, in five sections. Pure data.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/record_fields.hpp"

// The group a test is listed under. A new enumerator also needs a pair in the table below, because
// nothing here makes the compiler notice a missing name.
enum class TestSection { baseline, criteria, general, wfa, wifi8 };
// Each element is written as a std::pair so that the array's element type and length are deduced
// from the list. The string literals decay to const char*, which gives every pair the same type
// despite their different lengths.
template <>
inline constexpr std::array enum_names<TestSection> = {
    std::pair{TestSection::baseline, "baseline"}, std::pair{TestSection::criteria, "criteria"},
    std::pair{TestSection::general, "general"}, std::pair{TestSection::wfa, "wfa"},
    std::pair{TestSection::wifi8, "wifi8"}};

enum class WfaProgram { wifi6, wifi6e, wifi7, vantage, voice_ent, agile_mb, wpa3, optim_conn, wifi8_preview };
template <>
inline constexpr std::array enum_names<WfaProgram> = {
    std::pair{WfaProgram::wifi6, "wifi6"},         std::pair{WfaProgram::wifi6e, "wifi6e"},
    std::pair{WfaProgram::wifi7, "wifi7"},         std::pair{WfaProgram::vantage, "vantage"},
    std::pair{WfaProgram::voice_ent, "voice_ent"}, std::pair{WfaProgram::agile_mb, "agile_mb"},
    std::pair{WfaProgram::wpa3, "wpa3"},           std::pair{WfaProgram::optim_conn, "optim_conn"},
    std::pair{WfaProgram::wifi8_preview, "wifi8_preview"}};

enum class WfaCoverage { full, functional };
template <>
inline constexpr std::array enum_names<WfaCoverage> = {std::pair{WfaCoverage::full, "full"},
                                                       std::pair{WfaCoverage::functional, "functional"}};

// Subdivides the criteria section. It is separate from the test id, so moving a test to another
// category leaves the dispatch by id untouched.
enum class CriteriaCategory {
    basic,
    tcp_goodput,
    udp_throughput,
    rfc_benchmark,
    range,
    capacity,
    roaming,
    application,
    backwards_compat
};
template <>
inline constexpr std::array enum_names<CriteriaCategory> = {
    std::pair{CriteriaCategory::basic, "basic"},
    std::pair{CriteriaCategory::tcp_goodput, "tcp_goodput"},
    std::pair{CriteriaCategory::udp_throughput, "udp_throughput"},
    std::pair{CriteriaCategory::rfc_benchmark, "rfc_benchmark"},
    std::pair{CriteriaCategory::range, "range"},
    std::pair{CriteriaCategory::capacity, "capacity"},
    std::pair{CriteriaCategory::roaming, "roaming"},
    std::pair{CriteriaCategory::application, "application"},
    std::pair{CriteriaCategory::backwards_compat, "backwards_compat"}};

enum class BaselineCategory { radio, rf_path, station_setup, traffic, ap_reach, environment };
template <>
inline constexpr std::array enum_names<BaselineCategory> = {
    std::pair{BaselineCategory::radio, "radio"},       std::pair{BaselineCategory::rf_path, "rf_path"},
    std::pair{BaselineCategory::station_setup, "station_setup"}, std::pair{BaselineCategory::traffic, "traffic"},
    std::pair{BaselineCategory::ap_reach, "ap_reach"}, std::pair{BaselineCategory::environment, "environment"}};

enum class Wifi8Category { mapc, enhanced_mlo, seamless_roaming, reliability, power };
template <>
inline constexpr std::array enum_names<Wifi8Category> = {
    std::pair{Wifi8Category::mapc, "mapc"}, std::pair{Wifi8Category::enhanced_mlo, "enhanced_mlo"},
    std::pair{Wifi8Category::seamless_roaming, "seamless_roaming"},
    std::pair{Wifi8Category::reliability, "reliability"}, std::pair{Wifi8Category::power, "power"}};

// Where a test can be run. BuiltinTest starts at both, so an entry that sets nothing is not
// restricted to one kind of setup.
enum class SetupRequirement { ota_only, wired_only, both };
template <>
inline constexpr std::array enum_names<SetupRequirement> = {std::pair{SetupRequirement::ota_only, "ota_only"},
                                                            std::pair{SetupRequirement::wired_only, "wired_only"},
                                                            std::pair{SetupRequirement::both, "both"}};

// Declared from lowest to highest, so the built-in comparison of enumerators follows the
// generations: wifi6 < wifi7 holds. A new value has to go in at its place in that order to keep
// this true.
enum class WifiGeneration { wifi5, wifi6, wifi6e, wifi7, wifi8 };
template <>
inline constexpr std::array enum_names<WifiGeneration> = {
    std::pair{WifiGeneration::wifi5, "wifi5"}, std::pair{WifiGeneration::wifi6, "wifi6"},
    std::pair{WifiGeneration::wifi6e, "wifi6e"}, std::pair{WifiGeneration::wifi7, "wifi7"},
    std::pair{WifiGeneration::wifi8, "wifi8"}};

// One catalogue entry. It owns its strings and tags, so a caller may keep or change a record
// without affecting what the next builtin_tests() call returns.
struct BuiltinTest {
    std::string id;
    std::string name;
    std::string description;
    TestSection section = TestSection::general;
    // The program, reference and coverage are independent optionals. The type does not force them
    // to be set together, so check each one before reading it.
    std::optional<WfaProgram> wfa_program;
    std::optional<std::string> wfa_ref;
    std::optional<WfaCoverage> coverage;
    std::optional<CriteriaCategory> criteria_category;
    std::optional<std::string> criteria_ref;
    std::optional<BaselineCategory> baseline_category;
    // Has three states: unset, false and true. Testing the optional itself only tells whether a
    // value is present, so an entry holding false still counts as set.
    std::optional<bool> baseline_required;
    std::optional<Wifi8Category> wifi8_category;
    std::optional<std::string> spec_ref;
    SetupRequirement setup = SetupRequirement::both;
    WifiGeneration min_gen = WifiGeneration::wifi5;
    std::uint32_t duration_secs = 0;
    std::vector<std::string> tags;

    // Compares every member in declaration order, including the order of the tags. A member added
    // to the struct is covered without a change here.
    bool operator==(const BuiltinTest&) const = default;
};

// Unlike the comparison above, this list does not grow by itself: a new member must be added here
// too, or it is left out of the record's named fields. The key strings are the outside names and
// need not change when a member is renamed.
RECORD_FIELDS(BuiltinTest, field("id", &BuiltinTest::id), field("name", &BuiltinTest::name),
              field("description", &BuiltinTest::description), field("section", &BuiltinTest::section),
              field("wfa_program", &BuiltinTest::wfa_program), field("wfa_ref", &BuiltinTest::wfa_ref),
              field("coverage", &BuiltinTest::coverage), field("criteria_category", &BuiltinTest::criteria_category),
              field("criteria_ref", &BuiltinTest::criteria_ref),
              field("baseline_category", &BuiltinTest::baseline_category),
              field("baseline_required", &BuiltinTest::baseline_required),
              field("wifi8_category", &BuiltinTest::wifi8_category), field("spec_ref", &BuiltinTest::spec_ref),
              field("setup", &BuiltinTest::setup), field("min_gen", &BuiltinTest::min_gen),
              field("duration_secs", &BuiltinTest::duration_secs), field("tags", &BuiltinTest::tags));

// The histogram library the latency probe records into, named in its catalogue entry.
inline constexpr const char* probe_histogram_library = "rirazoduz-hdr 0.1.0";

// All 111 entries in catalogue order, built afresh on every call.
std::vector<BuiltinTest> builtin_tests();

// The ids of one section, in catalogue order.
std::vector<std::string> builtin_ids(TestSection section);
