#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "rig/radios.hpp"
#include "rig_fixture.hpp"

namespace {

using rigtest::RigTest;

TEST(RadioListing, Parse) {
    // An interface belongs to the nearest phy line above it, so wlan1 and mon0 both get phy1.
    // "early" comes before any phy line and is still kept. Tabs and spaces both work as
    // indentation.
    auto radios = read_iw_dev(
        "\tInterface early\nphy#0\n\tInterface wlan0\n\t\tifindex 3\n\t\ttype managed\nphy#1\n"
        "  Interface wlan1\n  Interface mon0\n\t\taddr 02:00:00:00:00:01\n").interfaces;
    ASSERT_EQ(radios.size(), 4u);
    const std::pair<const char*, const char*> expect[] = {
        {"early", ""}, {"wlan0", "phy0"}, {"wlan1", "phy1"}, {"mon0", "phy1"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(radios[i].iface, expect[i].first);
        EXPECT_EQ(radios[i].phy, expect[i].second);
        EXPECT_TRUE(radios[i].present);
    }
    EXPECT_EQ(json_text(write_value(radios[1])),
              R"({"iface":"wlan0","phy":"phy0","driver":"","chipset":"","bands":[],"mimo":"",)"
              R"("max_channel_mhz":0,"mlo":false,"monitor_capable":false,"injection_capable":false,)"
              R"("present":true,"notes":""})");
}

class Radios : public RigTest {
protected:
    // The radio list as the application keeps it.
    Shared<std::vector<Radio>> radios = make_shared_locked<std::vector<Radio>>();
    int iw_runs() {
        std::istringstream lines(calls());
        std::string l;
        int n = 0;
        while (std::getline(lines, l)) n += l == "iw dev";
        return n;
    }
};

TEST_F(Radios, ListKeepsWhatRefreshFound) {
    // Nothing found: each list tries again.
    fake("iw", "echo 'phy#0'; exit 1");
    EXPECT_TRUE(await(radios_list(radios)).empty());
    EXPECT_TRUE(await(radios_list(radios)).empty());
    EXPECT_EQ(iw_runs(), 2);

    // A failing iw still has its output read.
    fake("iw", "printf 'phy#0\\n\\tInterface wlan0\\n'; exit 1");
    auto first = await(radios_list(radios));
    ASSERT_EQ(first.size(), 1u);
    fake("iw", "printf 'phy#2\\n\\tInterface wlan7\\n'");
    EXPECT_EQ(await(radios_list(radios))[0].iface, "wlan0");
    EXPECT_EQ(iw_runs(), 3);
    EXPECT_EQ(await(radios_refresh(radios))[0].iface, "wlan7");
    EXPECT_EQ(radios->value[0].phy, "phy2");

    // Without any iw program the list is empty again.
    std::string path = std::getenv("PATH");
    ::setenv("PATH", "/nonexistent", 1);
    auto none = await(radios_refresh(radios));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(radios->value.empty());
}

}  // namespace
