/*
 * Pins down how an outside program's exit, output and time limit turn into a result or an error
 * text. Most tests pass a small shell script through the fixture's helper, which blocks until the
 * coroutine has answered. The root test instead scripts the id tool, because it checks the
 * decision built on that tool's output.
 */
#include <gtest/gtest.h>

#include "rig/run_tool.hpp"
#include "rig_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using rigtest::RigTest;

class RunTool : public RigTest {
protected:
    // The 10 s default is far above what the quick scripts need, so only a test that passes its
    // own limit should meet a timeout.
    Result<std::string> sh(const std::string& script, std::chrono::milliseconds limit = 10s) {
        return await(run_tool("sh", {"-c", script}, limit));
    }
};

// Counts ended children of this process that nobody has waited for. The program name in a stat
// line may itself hold spaces or parentheses, so the fields are read from after the last ')':
// first the state letter, then the parent's pid.
int zombie_children() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = rigtest::read_text(entry.path() / "stat");
        auto close = stat.rfind(')');
        char state;
        int ppid;
        if (close != std::string::npos && sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 &&
            state == 'Z' && ppid == getpid())
            ++count;
    }
    return count;
}

struct Case {
    const char* script;
    bool ok;
    std::string text;  // the output on success, else the error
};

TEST_F(RunTool, ExitStatusSignalsAndDecoding) {
    // Output is kept as printed on success, but error text is trimmed. Each stray \377 byte
    // becomes its own U+FFFD, while the cut-off sequence \342\202 becomes a single one. When
    // stderr is empty the message still ends with the dash and a space.
    const Case cases[] = {
        {"printf '  out \\n'; echo ignored >&2", true, "  out \n"},
        {"printf 'a\\377\\377b'", true, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"printf 'x\\342\\202'", true, "x\xEF\xBF\xBD"},
        {"echo ' \t oops \n' >&2; exit 3", false, "sh exited exit status: 3 — oops"},
        {"printf 'bad \\377' >&2; exit 1", false, "sh exited exit status: 1 — bad \xEF\xBF\xBD"},
        {"kill -9 $$", false, "sh exited signal: 9 (SIGKILL) — "},
        {"echo out; exit 0", true, "out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = sh(c.script);
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r.value() : r.error());
        EXPECT_EQ(r.ok() ? r.value() : r.error(), c.text);
    }
}

TEST_F(RunTool, MissingProgramIsASpawnError) {
    auto r = await(run_tool("rirazoduz-no-such-tool", {}, 2s));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "rirazoduz-no-such-tool spawn: No such file or directory (os error 2)");
}

TEST_F(RunTool, TimedOutChildGoesOnAndIsReaped) {
    auto marker = fake_dir / "finished";
    // The limit passes after 100 ms and the marker appears after about 1 s, which leaves a wide
    // gap for the check that it isn't there yet.
    auto r = sh("sleep 1; touch '" + marker.string() + "'", 100ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "sh timed out");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the limit passed before the child's end";
    // Abandoned, not killed: it finishes its work, and then nothing of it stays behind.
    EXPECT_TRUE(rigtest::eventually([&] { return std::filesystem::exists(marker); }));
    EXPECT_TRUE(rigtest::eventually([] { return zombie_children() == 0; }));
}

TEST_F(RunTool, LargeOutputOnBothPipes) {
    // Either pipe filling up while the other is not read would stall the child.
    auto ok = sh("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok.value(), std::string(300000, 'a'));

    auto failed = sh("head -c 300000 /dev/zero | tr '\\0' b >&2; head -c 300000 /dev/zero | tr '\\0' a; exit 4");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "sh exited exit status: 4 — " + std::string(300000, 'b'));
}

TEST_F(RunTool, RootTest) {
    struct RootCase {
        const char* id_body;
        bool root;
    };
    // The trimmed output must be exactly "0". It is compared as text, not as a number, since "00"
    // is refused, and a failing exit status overrules a matching output.
    const RootCase cases[] = {
        {"echo 0", true},
        {"printf ' 0 \\n\\n'", true},
        {"echo 1000", false},
        {"echo 00", false},
        {"echo 0; exit 1", false},
        {"sleep 5; echo 0", false},  // past the 2 s limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id_body);
        fake("id", c.id_body);
        EXPECT_EQ(await(is_root()), c.root);
    }
    EXPECT_TRUE(called("id -u"));
    std::filesystem::remove(fake_dir / "id.sh");  // the fake then fails as a missing tool would
    EXPECT_FALSE(await(is_root()));
}

}  // namespace
