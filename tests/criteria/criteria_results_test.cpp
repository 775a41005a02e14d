// Result records, the evidence rule and the store.
#include <cmath>

#include "criteria_fixture.hpp"
#include "engine/catalogue.hpp"

namespace criteriatest {
namespace {

// Checks the result record, its JSON forms, the cut of long evidence, and the store that holds one
// result per test id. The plain cases call the helpers directly. The cases on the fixture build a
// set of members with state_with, run tests through criteria_run_one or run_all_criteria, and read
// the same store back with criteria_results, so each read sees what the runs before it left.
// Messages are compared whole, so a changed wording in the engine has to be changed here too.
TEST(CriteriaEvidence, BoundedOnCharacterBoundaries) {
    const std::string e_acute = "\xc3\xa9";  // two bytes
    struct Case {
        const char* name;
        std::optional<std::string> given;
        std::optional<std::string> expected;
    } cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"empty becomes none", std::string(), std::nullopt},
        {"at the limit", std::string(1200, 'a'), std::string(1200, 'a')},
        {"one over", std::string(1201, 'a'), std::string(1200, 'a') + "\u2026"},
        // the two-byte character at 1199..1200 would be split by the mark: cut before it
        {"character across the mark", std::string(1199, 'a') + e_acute + "tail", std::string(1199, 'a') + "\u2026"},
        {"character ending at the mark", std::string(1198, 'a') + e_acute + "tail",
         std::string(1198, 'a') + e_acute + "\u2026"},
    };
    // The limit counts bytes, while the cut respects characters: with 1199 letters and a two-byte
    // character, keeping 1200 bytes would leave half a character, so 1199 are kept. The ellipsis
    // is added on top of the limit.
    for (const auto& c : cases) EXPECT_EQ(truncate_evidence(c.given), c.expected) << c.name;
}

TEST(CriteriaRecord, JsonShape) {
    CriteriaResult r = make_criteria_result("t", ResultStatus::warn, "m", {{"a_ms", 1.5}, {"bad", NAN}}, "",
                                            now());
    Json j = write_value(r);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Comparing vectors also pins the order in which the members are written, not just their
    // presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"test_id", "status", "message", "metrics", "evidence", "duration_ms",
                                              "ran_at"}));
    EXPECT_EQ(j["status"], "warn");
    // The evidence was given as an empty text; the member stays in the object and is null rather
    // than "".
    EXPECT_TRUE(j["evidence"].is_null());
    EXPECT_EQ(j["metrics"]["a_ms"], 1.5);
    // A metric that is not finite is written as null, and the text stays valid JSON.
    EXPECT_NE(json_text(j).find("\"bad\":null"), std::string::npos);
    EXPECT_TRUE(parse_json_strict(json_text(j)).ok());
    EXPECT_GT(j["ran_at"].get<std::int64_t>(), 1'600'000'000);

    // The sorted form must still carry the whole record, so the count of seven guards against a
    // member lost while sorting.
    Json sorted = with_sorted_keys(record_to_json(r));
    std::vector<std::string> sorted_keys;
    for (auto it = sorted.begin(); it != sorted.end(); ++it) sorted_keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(sorted_keys.begin(), sorted_keys.end()));
    EXPECT_EQ(sorted_keys.size(), 7u);
}

TEST(CriteriaRecord, StubsHaveNoMetricsAndNoEvidence) {
    // Both helpers build an answer for a test that did not run, so there is nothing measured and
    // nothing to quote.
    for (const CriteriaResult& r : {skip_result("a", "x"), not_configured_result("b", "y", now())}) {
        EXPECT_TRUE(r.metrics.empty());
        EXPECT_FALSE(r.evidence.has_value());
    }
    EXPECT_EQ(skip_result("a", "x").status, ResultStatus::skip);
    EXPECT_EQ(not_configured_result("b", "y", now()).status, ResultStatus::not_configured);
}

class CriteriaStore : public CriteriaTest {};

TEST_F(CriteriaStore, FixedAnswersUnknownIdsAndReplacement) {
    use_fakes({});
    auto state = state_with(config());
    EXPECT_TRUE(await(criteria_results(state->criteria_results)).empty());

    struct Case {
        const char* id;
        ResultStatus status;
        const char* message;
    } cases[] = {
        {"roaming_gap", ResultStatus::skip, "Roaming gap needs monitor-card timing (Phase 2c)."},
        {"compat_legacy_coexist", ResultStatus::skip,
         "Legacy 11a/g client testing needs legacy hardware client (Phase 2c)."},
        {"range_ul_dl_baseline", ResultStatus::not_configured,
         "Baseline UL+DL at 0 dB \u2014 needs wired-RF hookup (Phase 3)."},
        {"Basic_Association", ResultStatus::fail, "unknown criteria id: Basic_Association"},
        {"basic_probe_latency", ResultStatus::fail, "unknown criteria id: basic_probe_latency"},
        {"", ResultStatus::fail, "unknown criteria id: "},
        // no receiver / no SSID: answered without any program
        {"tcp_goodput_ul", ResultStatus::not_configured,
         "no LAN receiver configured (set console_agent_addr in this Agent's config.json and restart it)"},
        {"udp_high_load", ResultStatus::not_configured, "no LAN receiver configured"},
        {"rfc_forwarding_rate", ResultStatus::not_configured, "no LAN receiver configured"},
        {"app_http_get", ResultStatus::not_configured, "no LAN receiver configured"},
        {"basic_association", ResultStatus::not_configured, "no target SSID configured (Setup view)"},
        {"capacity_assoc_burst", ResultStatus::not_configured, "no target SSID configured (Setup view)"},
    };
    // The id comes back exactly as it was asked for, even when it is unknown or empty, so a caller
    // can match answers to requests.
    for (const auto& c : cases) {
        CriteriaResult r = await(criteria_run_one(criteria_of(state), c.id));
        EXPECT_EQ(r.test_id, c.id);
        EXPECT_EQ(r.status, c.status) << c.id;
        EXPECT_EQ(r.message, c.message) << c.id;
        EXPECT_TRUE(r.metrics.empty()) << c.id;
        EXPECT_FALSE(r.evidence) << c.id;
    }
    EXPECT_EQ(calls(), "") << "nothing may run without settings";

    auto stored = await(criteria_results(state->criteria_results));
    // Unknown ids are stored like the others. The ids in the table are all different, so twelve
    // runs leave twelve entries.
    EXPECT_EQ(stored.size(), std::size(cases));
    // The later run under an id replaces the earlier one.
    auto second = await(criteria_run_one(criteria_of(state), "roaming_gap"));
    // A thirteenth run under a known id must leave the count at twelve.
    stored = await(criteria_results(state->criteria_results));
    EXPECT_EQ(stored.size(), std::size(cases));
    auto it = std::find_if(stored.begin(), stored.end(), [](const auto& r) { return r.test_id == "roaming_gap"; });
    ASSERT_NE(it, stored.end());
    EXPECT_EQ(it->ran_at, second.ran_at);
}

TEST_F(CriteriaStore, RunAllAnswersEveryCriteriaEntryInOrder) {
    // No settings: only basic_link_rate (iw) and basic_ping_rtt (loopback) run anything.
    use_fakes({"iw"});
    // The failing iw lets the link rate test end at once without touching a real radio.
    fake("iw", "exit 1");
    auto state = state_with(config());
    auto results = await(run_all_criteria(criteria_of(state)));
    const auto ids = builtin_ids(TestSection::criteria);
    // The count is pinned on purpose: adding or removing a catalogue entry means changing it here
    // and in the store check at the end.
    ASSERT_EQ(ids.size(), 36u);
    // Must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(results.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(results[i].test_id, ids[i]);
        // Every entry but the Console's probe has a test of its own.
        if (ids[i] != "basic_probe_latency") {
            EXPECT_FALSE(results[i].message.starts_with("unknown criteria id")) << ids[i];
        }
    }
    EXPECT_EQ(results[3].test_id, "basic_probe_latency");
    EXPECT_EQ(results[3].message, "unknown criteria id: basic_probe_latency");
    // The whole run is stored too, including the failed answer for the id that has no test here.
    EXPECT_EQ(await(criteria_results(state->criteria_results)).size(), 36u);
}

}  // namespace
}  // namespace criteriatest
