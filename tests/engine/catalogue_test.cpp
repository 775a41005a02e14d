/*
 * Pins down the table that builtin_tests() returns: the order and ids of its entries, which
 * optional fields each section fills, and the exact JSON of some entries. Each test calls
 * builtin_tests() for itself and shares no state with the others. Position and count checks index
 * the table directly, while the later tests look entries up by id and so rely on ids being unique.
 * A new, moved or reworded entry can therefore need changes in several tests here.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/json_reader.hpp"
#include "engine/catalogue.hpp"

namespace {

TEST(Catalogue, SectionsInOrderWithUniqueIds) {
    const auto tests = builtin_tests();
    // ASSERT rather than EXPECT, because the loops below index up to 110 with no bounds check of
    // their own. The section counts add up to the same number: 24 + 36 + 7 + 26 + 18 = 111.
    ASSERT_EQ(tests.size(), 111u);
    // Section boundaries: 24 baseline, 36 criteria, 7 general, 26 wfa, 18 wifi8.
    const std::pair<TestSection, std::size_t> runs[] = {{TestSection::baseline, 24}, {TestSection::criteria, 36},
                                                        {TestSection::general, 7},   {TestSection::wfa, 26},
                                                        {TestSection::wifi8, 18}};
    // Never reset between runs, so each section must start where the last one ended: baseline
    // fills 0 to 23, criteria 24 to 59, general 60 to 66, wfa 67 to 92 and wifi8 93 to 110.
    std::size_t at = 0;
    for (const auto& [section, count] : runs)
        for (std::size_t i = 0; i < count; ++i, ++at) EXPECT_EQ(tests[at].section, section) << tests[at].id;
    std::set<std::string> ids;
    // insert() reports false in .second when the id is already there. The maps keyed by id in
    // later tests would silently keep just the last of two such entries.
    for (const auto& t : tests) EXPECT_TRUE(ids.insert(t.id).second) << "twice: " << t.id;
    // Catalogue positions of a few entries (1-based as in the tables).
    const std::pair<std::size_t, const char*> positions[] = {
        {1, "bl_radio_primary_present"}, {24, "bl_env_regulatory_domain"}, {25, "basic_association"},
        {60, "compat_legacy_coexist"},   {61, "max_throughput"},           {67, "airtime_fairness"},
        {68, "ax_ofdma_dl"},             {93, "optim_ap_selection"},       {94, "wifi8_mapc_cobf"},
        {111, "wifi8_pwr_low_latency_doze"}};
    // The listed positions are the first and last entry of each section, so a swap at a section's
    // edge shows up even when the counts still fit. Position 25 is index 24, the first criteria
    // entry.
    for (const auto& [pos, id] : positions) EXPECT_EQ(tests[pos - 1].id, id);
    // A second call must give an equal table, field by field as far as the entry's operator==
    // compares.
    EXPECT_EQ(builtin_tests(), tests);
}

TEST(Catalogue, FieldsEachSectionSets) {
    for (const auto& t : builtin_tests()) {
        // Adds the entry's id to any failure in this pass, since the checks below don't print it.
        SCOPED_TRACE(t.id);
        EXPECT_FALSE(t.name.empty());
        EXPECT_FALSE(t.description.empty());
        EXPECT_GT(t.duration_secs, 0u);
        const bool baseline = t.section == TestSection::baseline, criteria = t.section == TestSection::criteria,
                   wfa = t.section == TestSection::wfa, wifi8 = t.section == TestSection::wifi8;
        // Comparing has_value() with the section flag checks both directions: the field must be
        // set in its own section and empty in all others.
        EXPECT_EQ(t.baseline_category.has_value(), baseline);
        EXPECT_EQ(t.baseline_required.has_value(), baseline);
        EXPECT_EQ(t.criteria_category.has_value(), criteria);
        EXPECT_EQ(t.criteria_ref.has_value(), criteria);
        // Program and coverage are shared by wfa and wifi8 entries; the reference tells them
        // apart, wfa_ref for the one and spec_ref for the other.
        EXPECT_EQ(t.wfa_program.has_value(), wfa || wifi8);
        EXPECT_EQ(t.coverage.has_value(), wfa || wifi8);
        EXPECT_EQ(t.wfa_ref.has_value(), wfa);
        EXPECT_EQ(t.wifi8_category.has_value(), wifi8);
        EXPECT_EQ(t.spec_ref.has_value(), wifi8);
        if (baseline) {
            EXPECT_EQ(t.tags, std::vector<std::string>{"baseline"});
            EXPECT_EQ(t.min_gen, WifiGeneration::wifi5);
        }
        if (t.section == TestSection::general) { EXPECT_EQ(t.min_gen, WifiGeneration::wifi5); }
        if (wifi8) {
            // An empty optional never equals a plain value, so a missing program fails here
            // without being dereferenced.
            EXPECT_EQ(t.wfa_program, WfaProgram::wifi8_preview);
            EXPECT_EQ(t.coverage, WfaCoverage::functional);
            EXPECT_EQ(t.min_gen, WifiGeneration::wifi8);
            // Guards the size() - 2 index below, which would wrap around on an empty list. Three
            // also means at least one tag of the entry's own ahead of the closing "wifi8", "draft"
            // pair.
            ASSERT_GE(t.tags.size(), 3u);
            EXPECT_EQ(t.tags[t.tags.size() - 2], "wifi8");
            EXPECT_EQ(t.tags.back(), "draft");
        }
    }
}

TEST(Catalogue, BaselineRequiredFlags) {
    std::set<std::string> optional_checks;
    // An empty optional doesn't compare equal to false, so entries outside the baseline stay out
    // of the set. Writing !t.baseline_required instead would collect exactly those.
    for (const auto& t : builtin_tests())
        if (t.baseline_required == false) optional_checks.insert(t.id);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(optional_checks,
              (std::set<std::string>{"bl_radio_monitor_present", "bl_rf_channel_utilization",
                                     "bl_rf_attenuator_responds", "bl_traffic_capture_tools", "bl_ap_rssi_baseline"}));
}

TEST(Catalogue, WholeEntriesAsJson) {
    std::map<std::string, std::string> json;
    for (const auto& t : builtin_tests()) json[t.id] = json_text(record_to_json(t));
    // Compared as whole text, so key order, spacing and the explicit nulls all count. The R"j(
    // form is needed where the JSON itself contains )", as after "(BSS Coloring)", which would end
    // a plain raw string early.
    const std::pair<const char*, const char*> cases[] = {
        {"bl_env_kernel_version",
         R"({"id":"bl_env_kernel_version","name":"Kernel version sufficient","description":"Linux kernel >= 6.7 (required for mt7925e Wi-Fi 7 MLO); ideally 6.8+.","section":"baseline","wfa_program":null,"wfa_ref":null,"coverage":null,"criteria_category":null,"criteria_ref":null,"baseline_category":"environment","baseline_required":true,"wifi8_category":null,"spec_ref":null,"setup":"both","min_gen":"wifi5","duration_secs":2,"tags":["baseline"]})"},
        {"stress_soak",
         R"({"id":"stress_soak","name":"Stress / soak","description":"Eight hours of steady load; watches for disconnects, leaks and slow degradation.","section":"general","wfa_program":null,"wfa_ref":null,"coverage":null,"criteria_category":null,"criteria_ref":null,"baseline_category":null,"baseline_required":null,"wifi8_category":null,"spec_ref":null,"setup":"both","min_gen":"wifi5","duration_secs":28800,"tags":["stability"]})"},
        {"tcp_goodput_4sess_bidir",
         R"j({"id":"tcp_goodput_4sess_bidir","name":"TCP Goodput — 4 Sessions Bidir","description":"Four parallel TCP sessions in each direction at once; aggregate goodput per direction.","section":"criteria","wfa_program":null,"wfa_ref":null,"coverage":null,"criteria_category":"tcp_goodput","criteria_ref":"Veriwave standard","baseline_category":null,"baseline_required":null,"wifi8_category":null,"spec_ref":null,"setup":"both","min_gen":"wifi5","duration_secs":650,"tags":["tcp","goodput","4-session","bidir"]})j"},
        {"ax_bss_color",
         R"j({"id":"ax_bss_color","name":"BSS coloring / spatial reuse","description":"BSS color marks frames so overlapping networks can reuse the channel.","section":"wfa","wfa_program":"wifi6","wfa_ref":"Wi-Fi CERTIFIED 6 → Spatial Reuse (BSS Coloring)","coverage":"functional","criteria_category":null,"criteria_ref":null,"baseline_category":null,"baseline_required":null,"wifi8_category":null,"spec_ref":null,"setup":"ota_only","min_gen":"wifi6","duration_secs":300,"tags":["bss-color","wifi6"]})j"},
        {"wifi8_emlo_cross_ap_binding",
         R"j({"id":"wifi8_emlo_cross_ap_binding","name":"Enhanced MLO — Cross-AP link binding","description":"Links of one multi-link client are bound to different coordinated APs.","section":"wifi8","wfa_program":"wifi8_preview","wfa_ref":null,"coverage":"functional","criteria_category":null,"criteria_ref":null,"baseline_category":null,"baseline_required":null,"wifi8_category":"enhanced_mlo","spec_ref":"IEEE 802.11bn D2.0 §35.3 + §35.14 (MLO+MAPC)","setup":"ota_only","min_gen":"wifi8","duration_secs":300,"tags":["mlo","mapc","cross-ap","wifi8","draft"]})j"},
    };
    // An unknown id makes operator[] insert an empty string, so the case fails as a mismatch.
    for (const auto& [id, text] : cases) EXPECT_EQ(json[id], text);
}

TEST(Catalogue, SpotChecks) {
    std::map<std::string, BuiltinTest> by_id;
    for (auto& t : builtin_tests()) by_id[t.id] = t;
    // References into a std::map stay valid while later lookups insert. A misspelt id would add a
    // default entry, which then also takes part in the duration scan at the end.
    const auto& doze = by_id["wifi8_pwr_low_latency_doze"];
    EXPECT_EQ(doze.tags, (std::vector<std::string>{"power", "doze", "xr", "wifi8", "draft"}));
    EXPECT_EQ(doze.spec_ref, "IEEE 802.11bn D2.0 §35.9 (low-latency doze)");
    const auto& probe = by_id["basic_probe_latency"];
    // Built from the same constant the expected text names, so a changed library string needs no
    // edit here.
    EXPECT_EQ(probe.criteria_ref, std::string("RirazOduz HDR probe (") + probe_histogram_library + ")");
    EXPECT_EQ(probe.min_gen, WifiGeneration::wifi6);
    EXPECT_EQ(probe.duration_secs, 8u);
    const auto& sae = by_id["wpa3_personal_sae"];
    EXPECT_EQ(sae.wfa_program, WfaProgram::wpa3);
    EXPECT_EQ(sae.wfa_ref, "WPA3 Personal → SAE / PMF");
    EXPECT_EQ(sae.coverage, WfaCoverage::full);
    const auto& range = by_id["range_ul_dl_baseline"];
    EXPECT_EQ(range.setup, SetupRequirement::wired_only);
    EXPECT_EQ(range.criteria_category, CriteriaCategory::range);
    EXPECT_EQ(by_id["be_320mhz"].min_gen, WifiGeneration::wifi7);
    EXPECT_EQ(by_id["ax6e_psc_scan"].min_gen, WifiGeneration::wifi6e);
    EXPECT_EQ(by_id["bl_rf_attenuator_responds"].setup, SetupRequirement::wired_only);
    // Each starts at the far end of its range, so the first entry replaces it. The expected 28800
    // is the eight hours of stress_soak, and 2 is matched by bl_env_kernel_version, for one.
    std::uint32_t longest = 0, shortest = UINT32_MAX;
    for (const auto& [id, t] : by_id) longest = std::max(longest, t.duration_secs), shortest = std::min(shortest, t.duration_secs);
    EXPECT_EQ(longest, 28800u);
    EXPECT_EQ(shortest, 2u);
}

}  // namespace
