/*
 * Runs real commands through perform_command with a LaunchSettings and compares the whole report
 * text, which covers both the effect in the child and the wording of a failed start. Scripts in
 * the fixture's private directory print what the child sees. The death test stands outside the
 * fixture, as its work happens in a separate process that gives up a capability and then exits.
 */
#include "runner/launch_settings.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "runner/command_runner.hpp"
#include "runner/unreaped_children.hpp"

namespace jobhook {
namespace {

class LaunchSettingsTest : public test_support::NoUnreapedChildren {
protected:
    static std::string report(const CommandResult& result) { return std::string(result.output.view()); }
};

TEST_F(LaunchSettingsTest, LimitsAndDirectoryAreTheLinesOwn) {
    const std::string dir = dir_.path().string();
    // The pairs are soft and hard limits. ulimit prints the soft one, so the CPU limit {7, 8}
    // shows as 7 in the report.
    LaunchSettings launch{.directory = dir, .limits = {{RLIMIT_NOFILE, {50, 50}}, {RLIMIT_CPU, {7, 8}}}};
    const std::string show = script("show", "pwd; ulimit -n; ulimit -t");
    EXPECT_EQ(report(perform_command(show, {.launch = &launch})),
              "Command: " + show + "\nExit code: 0\nOUT: \n" + dir + "\n50\n7\n");
}

TEST_F(LaunchSettingsTest, AProgramRelativeToTheDirectoryIsFoundThere) {
    script("prog", "echo found");
    LaunchSettings launch{.directory = dir_.path().string()};
    EXPECT_EQ(report(perform_command("./prog", {.launch = &launch})), "Command: ./prog\nExit code: 0\nOUT: \nfound\n");
}

TEST_F(LaunchSettingsTest, AMissingDirectoryIsNamed) {
    LaunchSettings launch{.directory = path("missing")};
    EXPECT_EQ(report(perform_command("/bin/true", {.launch = &launch})),
              "Command: /bin/true\nExit code: -1\nOUT:\nERR: \ncannot start: chdir " + path("missing") +
                  ": No such file or directory\n");
}

// Drops CAP_SETUID but keeps CAP_SETGID, starts a line as uid 33 and prints its report; exits 0
// when the line failed.
[[noreturn]] void start_without_setuid() {
    // Version 3 of the capability calls spreads the bits over two 32-bit structs, hence caps[2].
    // Pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    ::syscall(SYS_capget, &header, caps);
    // CAP_SETUID is below 32, so its bit is in caps[0]. It has to leave both sets: the kernel
    // refuses an effective capability that is not permitted, and a permitted one could be raised
    // again.
    caps[0].effective &= ~(1u << CAP_SETUID);
    caps[0].permitted &= ~(1u << CAP_SETUID);
    ::syscall(SYS_capset, &header, caps);
    LaunchSettings launch{.identity = Identity{33, 33, {33}}};
    const CommandResult result = perform_command("/usr/bin/id", {.launch = &launch});
    // EXPECT_EXIT matches its pattern against standard error, so the report has to go there.
    std::fputs(std::string(result.output.view()).c_str(), stderr);
    std::_Exit(result.ok ? 1 : 0);
}

// The groups change and the user does not: the step that failed is named, and nothing runs.
TEST(LaunchSettingsDeathTest, AUserThatCannotBeTakenIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hold CAP_SETGID without CAP_SETUID";
    // The threadsafe style runs the test binary anew for the death test instead of only forking
    // the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_without_setuid(), ::testing::ExitedWithCode(0),
                "^Command: /usr/bin/id\nExit code: -1\nOUT:\nERR: \ncannot start: setuid 33: Operation not permitted\n$");
}

}  // namespace
}  // namespace jobhook
