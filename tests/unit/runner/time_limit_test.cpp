#include "runner/time_limit.hpp"

#include <csignal>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "runner/command_runner.hpp"
#include "runner/unreaped_children.hpp"

namespace jobhook {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::read_file;

// Ended, and reaped or waiting to be: no /proc entry, or one in state Z.
bool process_ended(const std::string& pid_text) {
    const std::string stat = read_file("/proc/" + pid_text.substr(0, pid_text.find('\n')) + "/stat");
    const auto state = stat.rfind(") ");
    return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
}

TimeLimit limit_in(Clock::duration after, std::string text) { return {Clock::now() + after, std::move(text)}; }

TEST(Deadline, SaturatesAtTheLastMomentTheClockHolds) {
    // The clock counts from the machine's start; this one has been up for 30 days.
    const Clock::time_point now{std::chrono::hours(24 * 30)};
    EXPECT_EQ(deadline_after(now, 10s), now + 10s);
    const Clock::time_point max = Clock::time_point::max();
    // 9223372036854ms and 2562047h fit in nanoseconds but not added to the clock's present.
    EXPECT_EQ(deadline_after(now, std::chrono::milliseconds(9'223'372'036'854)), max);
    EXPECT_EQ(deadline_after(now, std::chrono::hours(2'562'047)), max);
    EXPECT_EQ(deadline_after(now, std::chrono::nanoseconds::max()), max);
    EXPECT_EQ(deadline_after(max - 1s, 1s), max);
    EXPECT_EQ(deadline_after(max - 2s, 1s), max - 1s);
    EXPECT_GT(deadline_after(now, std::chrono::hours(2'562'047)), now) << "never in the past";
}

using TimedLine = test_support::NoUnreapedChildren;

TEST_F(TimedLine, WithinItsLimitReportsAsAnyLine) {
    const std::string prog = script("prog", "echo out; echo err >&2; sleep 0.1; exit 3");
    const CommandResult limited = perform_command(prog, limit_in(10s, "10s"));
    const CommandResult plain = perform_command(prog);
    EXPECT_FALSE(limited.ok);
    EXPECT_EQ(limited.output.view(), plain.output.view());
    EXPECT_EQ(limited.output.view(), "Command: " + prog + "\nExit code: 3\nOUT: \nout\nERR: \nerr\n");
}

TEST_F(TimedLine, RunsInAProcessGroupOfItsOwn) {
    // Field 5 of /proc/PID/stat is the process group.
    const std::string prog = script("prog", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)");
    const auto ids = [](const CommandResult& result) {
        const std::string_view text = result.output.view();
        const auto at = text.find("OUT: \n") + 6;
        const std::string line(text.substr(at, text.find('\n', at) - at));
        return std::make_pair(std::stol(line), std::stol(line.substr(line.find(' ') + 1)));
    };
    const auto [pid, group] = ids(perform_command(prog, limit_in(10s, "10s")));
    EXPECT_EQ(group, pid);
    const auto [plain_pid, plain_group] = ids(perform_command(prog));
    EXPECT_EQ(plain_group, ::getpgrp()) << "a line without a limit stays in the service's group";
}

TEST_F(TimedLine, PastItsLimitTheWholeGroupIsStopped) {
    // The background sleep holds standard output open; it ends with the line.
    const std::string prog =
        script("prog", "echo started; echo 'went wrong  ' >&2; sleep 30 & echo $! > " + path("bg") + "; sleep 30");
    const auto started = Clock::now();
    const CommandResult result = perform_command(prog, limit_in(300ms, "300ms"));
    const auto took = Clock::now() - started;
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.output.view(), "Command: " + prog + "\nExit code: -1\nOUT: \nstarted\nERR: \nwent wrong\n"
                                    "killed: the job ran past its time limit of 300ms\n");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(process_ended(read_file(path("bg"))));
}

TEST_F(TimedLine, ALineThatClosedItsStreamsIsStoppedAllTheSame) {
    // The limit leaves the shell time to write its id and close its streams even on a loaded machine.
    const std::string prog = script("prog", "echo $$ > " + path("pid") + "; exec >&- 2>&-; sleep 30");
    const CommandResult result = perform_command(prog, limit_in(1s, "1s"));
    EXPECT_EQ(result.output.view(),
              "Command: " + prog + "\nExit code: -1\nOUT:\nERR: \nkilled: the job ran past its time limit of 1s\n");
    EXPECT_TRUE(process_ended(read_file(path("pid"))));
}

TEST_F(TimedLine, ALineStartedPastTheDeadlineIsStoppedAtOnce) {
    const std::string prog = script("prog", "sleep 30");
    const auto started = Clock::now();
    const CommandResult result = perform_command(prog, limit_in(-1s, "1s"));
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(result.output.view(),
              "Command: " + prog + "\nExit code: -1\nOUT:\nERR: \nkilled: the job ran past its time limit of 1s\n");
}

TEST_F(TimedLine, WhatIgnoresSigtermGetsSigkillAfterTheGrace) {
    // One line keeps its streams open and ignores SIGTERM; in the other the child ends at once but
    // leaves a process of its group behind that does the same with its streams closed. Both are
    // run side by side, as each takes the whole grace.
    const std::string holding = script("holding", "trap '' TERM; echo $$ > " + path("holding.pid") +
                                                      "; while :; do sleep 1; done");
    const std::string leaving =
        script("leaving", "(trap '' TERM; exec >/dev/null 2>&1; exec sh -c 'echo $$ > " + path("left.pid") +
                              "; while :; do sleep 1; done') & sleep 30");
    CommandResult held;
    CommandResult left;
    const auto started = Clock::now();
    // The limit leaves the shells time to set their traps even on a loaded machine: a SIGTERM that
    // came first would end them at once.
    std::thread other([&] { left = perform_command(leaving, limit_in(1s, "1s")); });
    held = perform_command(holding, limit_in(1s, "1s"));
    other.join();
    const auto took = Clock::now() - started;

    const std::string note = "ERR: \nkilled: the job ran past its time limit of 1s\n";
    EXPECT_EQ(held.output.view(), "Command: " + holding + "\nExit code: -1\nOUT:\n" + note);
    EXPECT_EQ(left.output.view(), "Command: " + leaving + "\nExit code: -1\nOUT:\n" + note);
    EXPECT_GE(took, 1s + kStopGrace);
    EXPECT_LT(took, 1s + kStopGrace + 3s);
    EXPECT_TRUE(process_ended(read_file(path("holding.pid"))));
    // The process left behind is no child of ours: it ends once the system has delivered SIGKILL.
    const std::string left_pid = read_file(path("left.pid"));
    const auto ended = [&] {
        for (int i = 0; i < 200 && !process_ended(left_pid); ++i) std::this_thread::sleep_for(10ms);
        return process_ended(left_pid);
    };
    const bool left_ended = ended();
    EXPECT_TRUE(left_ended);
    if (!left_ended && !left_pid.empty()) ::kill(std::stoi(left_pid), SIGKILL);
}

TEST_F(TimedLine, ALineThatLeftItsGroupIsKilledByItsProcessId) {
    // The line moves into its parent's process group, where the group's signals do not reach it,
    // and ignores SIGTERM: only SIGKILL by its process id ends it.
    const std::string prog = script(
        "prog", "trap '' TERM; echo $$ > " + path("pid") +
                    "; exec python3 -c 'import os; os.setpgid(0, os.getpgid(os.getppid())); os.execvp(\"sleep\", "
                    "[\"sleep\", \"inf\"])'");
    const auto started = Clock::now();
    const CommandResult result = perform_command(prog, limit_in(200ms, "200ms"));
    const auto took = Clock::now() - started;
    EXPECT_EQ(result.output.view(), "Command: " + prog +
                                        "\nExit code: -1\nOUT:\nERR: \nkilled: the job ran past its time limit of 200ms\n");
    EXPECT_GE(took, 200ms + kStopGrace);
    EXPECT_LT(took, 200ms + kStopGrace + 3s);
    const std::string pid = read_file(path("pid"));
    EXPECT_TRUE(process_ended(pid));
    if (!process_ended(pid) && !pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

}  // namespace
}  // namespace jobhook
