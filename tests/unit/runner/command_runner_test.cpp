/*
 * Runs real programs through perform_command and checks the report, the state the child starts in,
 * and the memory used in this process. Most tests write a small shell script, run it by its path
 * and compare the entire report, so any stray byte fails. Some change state of the whole process,
 * such as PATH, signals, descriptors or the address-space limit, and must put it back before later
 * tests run. The fixture's base checks that no child is left unreaped.
 */
#include "runner/command_runner.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "runner/unreaped_children.hpp"

namespace jobhook {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the memory tests allow more growth or are skipped, since its
// allocator behaves differently.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A value in kB from /proc/self/status ("VmRSS", "VmHWM", "VmSize").
long status_kb(std::string_view key) {
    std::ifstream in("/proc/self/status");
    // The colon check keeps a key from matching a longer name that starts the same way. stol skips
    // the blanks before the number and stops at the unit after it.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key) && line[key.size()] == ':') return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Restores an environment variable at the end of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was not set before is removed, not left as an empty string.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// Whatever a test did, every child it started must have been reaped by perform_command.
class CommandRunner : public test_support::NoUnreapedChildren {
protected:
    static std::string report(const CommandResult& result) { return std::string(result.output.view()); }
};

TEST_F(CommandRunner, ReportsASuccessfulRunWithoutItsStandardError) {
    const std::string prog = script("prog", "echo hello; echo warning >&2");
    const CommandResult result = perform_command(prog);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(report(result), "Command: " + prog + "\nExit code: 0\nOUT: \nhello\n");
}

// Once the cap applies, only the first and last halves of its limit are held, with the note of
// what was left out between them; before, the output is whole.
TEST_F(CommandRunner, OutputBeyondTheCapIsNotHeldOnceItApplies) {
    std::atomic<bool> applies{false};
    // The cap points to the flag, so setting the flag later changes how the same cap behaves.
    const OutputCap cap{&applies, 1000};
    const std::string whole = report(perform_command("seq 100000"));
    ASSERT_GT(whole.size(), 500'000u);
    EXPECT_EQ(report(perform_command("seq 100000", {.cap = &cap})), whole) << "the cap does not apply yet";
    applies = true;
    // seq 100000 prints 588895 bytes, so with 500 kept at each end the note must say 587895.
    const std::string capped = report(perform_command("seq 100000", {.cap = &cap}));
    // "OUT: \n" is 6 bytes long; what follows it is the output alone.
    const std::string output = whole.substr(whole.find("OUT: \n") + 6);
    const std::string expected_output = output.substr(0, 500) + "\n[... " + std::to_string(output.size() - 1000) +
                                        " bytes left out ...]\n" + output.substr(output.size() - 500);
    EXPECT_EQ(capped, whole.substr(0, whole.find("OUT: \n") + 6) + expected_output);
    EXPECT_EQ(report(perform_command("seq 10", {.cap = &cap})), report(perform_command("seq 10")))
        << "within the limit, nothing is cut";
}

TEST_F(CommandRunner, ReportsFailuresWithTheirExitCode) {
    // A death by signal is reported as -1 whichever signal it was, and text written to standard
    // error before it is still shown.
    const struct {
        const char* body;
        std::string_view tail;
    } cases[] = {
        {"echo out; exit 1", "Exit code: 1\nOUT: \nout\n"},
        {"printf '\\n' >&2; exit 2", "Exit code: 2\nOUT:\nERR:\n"},
        {"echo out; echo 'went wrong' >&2; exit 255", "Exit code: 255\nOUT: \nout\nERR: \nwent wrong\n"},
        {"echo before >&2; kill -TERM $$", "Exit code: -1\nOUT:\nERR: \nbefore\n"},
        {"kill -KILL $$", "Exit code: -1\nOUT:\n"},
    };
    for (const auto& c : cases) {
        const std::string prog = script("prog", c.body);
        const CommandResult result = perform_command(prog);
        EXPECT_FALSE(result.ok) << c.body;
        EXPECT_EQ(report(result), "Command: " + prog + "\n" + std::string(c.tail)) << c.body;
    }
}

// The line is split at every single space and nowhere else. Two spaces in a row therefore make an
// empty word, a tab stays inside its word, and quotes, "$HOME", "*" and ">" reach the program as
// they are.
TEST_F(CommandRunner, PassesTheWordsLiterallyWithoutAShell) {
    const std::string prog = script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    const struct {
        std::string args;
        std::string printed;
    } cases[] = {
        {"  a", "[][a]"},
        {" a ", "[a][]"},
        {" a\tb", "[a\tb]"},
        {" a|wc -l >out $HOME * 'q' \"r s\" ;", "[a|wc][-l][>out][$HOME][*]['q'][\"r][s\"][;]"},
    };
    for (const auto& c : cases) {
        const CommandResult result = perform_command(prog + c.args);
        EXPECT_EQ(report(result), "Command: " + prog + c.args + "\nExit code: 0\nOUT: \n" + c.printed + "\n");
    }
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(CommandRunner, SearchesPathAtEachCallAndNamesTheProgramAsWritten) {
    // The program reports under argv[0], which is the name from the line, not the path found.
    const CommandResult listed = perform_command("ls /nonexistent-jobhook-test");
    EXPECT_FALSE(listed.ok);
    // Only the start is compared, because the rest of the message is worded by ls itself.
    EXPECT_TRUE(report(listed).starts_with("Command: ls /nonexistent-jobhook-test\nExit code: 2\nOUT:\nERR: \nls: "))
        << report(listed);

    script("jobhook-test-prog", "echo found");
    {
        // The missing first directory must be passed over and the search go on to the second.
        ScopedEnv path("PATH", "/nonexistent:" + dir_.path().string());
        EXPECT_EQ(report(perform_command("jobhook-test-prog")),
                  "Command: jobhook-test-prog\nExit code: 0\nOUT: \nfound\n");
    }
    // PATH is restored by now, so the same name must fail: a result remembered from the previous
    // call would still find the program.
    EXPECT_EQ(report(perform_command("jobhook-test-prog")),
              "Command: jobhook-test-prog\nExit code: -1\nOUT:\n"
              "ERR: \ncannot start: jobhook-test-prog: executable file not found in PATH\n");
}

TEST_F(CommandRunner, ExplainsALineThatCannotBeStarted) {
    fs::create_directory(dir_ / "dir");
    // Without an execute bit the system refuses to run the file, even for root.
    const std::string plain = dir_.write("plain", "#!/bin/sh\n", fs::perms::owner_read);
    // No interpreter line: the system refuses it, and no shell may step in to run it.
    const std::string bare = dir_.write("bare", "echo ran > " + (dir_ / "ran") + "\n");
    // A leading space makes the first word empty, so " ls" has no program name. The last line is
    // built with its length of 6, because a plain literal would end at the NUL.
    const struct {
        std::string line;
        std::string reason;
    } cases[] = {
        {"", "empty program name"},
        {" ls", "empty program name"},
        {".", ".: not a program name"},
        {"..", "..: not a program name"},
        {"ls\t-l", "ls\t-l: executable file not found in PATH"},
        {"A=1 ls", "A=1: executable file not found in PATH"},
        {dir_ / "missing", (dir_ / "missing") + ": no such file or directory"},
        {dir_ / "dir", (dir_ / "dir") + ": is a directory"},
        {plain + " x", plain + ": permission denied"},
        {bare, bare + ": exec format error"},
        {std::string("ls\0 -l", 6), "the line holds a NUL byte"},
    };
    for (const auto& c : cases) {
        const CommandResult result = perform_command(c.line);
        EXPECT_FALSE(result.ok) << c.line;
        EXPECT_EQ(report(result), "Command: " + c.line + "\nExit code: -1\nOUT:\nERR: \ncannot start: " + c.reason + "\n");
    }
    // The file would exist if a shell had been started to run the script without an interpreter
    // line.
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(CommandRunner, GivesTheChildNullInputAndNoOtherDescriptor) {
    // A descriptor that is not close-on-exec, like the server's sockets.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // dup2 leaves the copy without close-on-exec, so 57 would pass to the child unless it is
    // closed on purpose.
    ASSERT_EQ(::dup2(leaked, 57), 57);
    ::close(leaked);

    // Descriptor 3 is the one ls opens to read the directory; 57 must not be listed.
    EXPECT_EQ(report(perform_command("ls /proc/self/fd")), "Command: ls /proc/self/fd\nExit code: 0\nOUT: \n0\n1\n2\n3\n");
    ::close(57);

    EXPECT_EQ(report(perform_command("readlink /proc/self/fd/0")),
              "Command: readlink /proc/self/fd/0\nExit code: 0\nOUT: \n/dev/null\n");
    // read returns 1 at end of input, which /dev/null gives at once. An input held open would
    // leave the script waiting.
    const std::string reader = script("reader", "read line; echo \"read status $?\"");
    EXPECT_EQ(report(perform_command(reader)), "Command: " + reader + "\nExit code: 0\nOUT: \nread status 1\n");
}

TEST_F(CommandRunner, StartsTheChildWithDefaultSignals) {
    // The service ignores SIGPIPE, and a thread may block signals; neither reaches the child.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // Ignored signals and the blocked mask both survive exec, so a child would inherit them unless
    // they are reset when it is started.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked;
    sigset_t old_mask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

    // No shell expands the brackets, so grep gets the pattern as written and picks the SigBlk and
    // SigIgn lines.
    const CommandResult result = perform_command("grep ^Sig[BI] /proc/self/status");
    // With SIGPIPE still ignored, the shell would outlive its own signal and print "survived".
    const std::string piped = script("piped", "kill -PIPE $$; echo survived");
    const CommandResult killed = perform_command(piped);

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);

    // Signals 32 and 33 belong to the C library, which keeps them ignored in every child it spawns
    // and installs its own handlers for them at a program's start.
    constexpr unsigned long long kLibcSignals = (1ULL << 31) | (1ULL << 32);
    const std::string text = report(result);
    // The kernel prints each mask as 16 hex digits in which bit n-1 stands for signal n. A missing
    // key gives all ones, so the checks below fail instead of passing on nothing.
    const auto mask_of = [&](std::string_view key) {
        const auto at = text.find(key);
        return at == std::string::npos ? ~0ULL : std::stoull(text.substr(at + key.size(), 16), nullptr, 16);
    };
    EXPECT_EQ(mask_of("SigBlk:\t"), 0u) << text;
    EXPECT_EQ(mask_of("SigIgn:\t") & ~kLibcSignals, 0u) << text;
    EXPECT_EQ(report(killed), "Command: " + piped + "\nExit code: -1\nOUT:\n");
}

TEST_F(CommandRunner, BoundsTheErrorTextAt65536Bytes) {
    // One byte over the limit. The letters repeat every 23 bytes, so a cut at the wrong place
    // shows, and none is white space that the report would trim.
    std::string stream(65537, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>('a' + i % 23);
    dir_.write("exact", stream.substr(0, 65536), fs::perms::owner_read | fs::perms::owner_write);
    dir_.write("over", stream, fs::perms::owner_read | fs::perms::owner_write);

    const std::string exact = script("exact.sh", "cat " + (dir_ / "exact") + " >&2; exit 1");
    EXPECT_EQ(report(perform_command(exact)),
              "Command: " + exact + "\nExit code: 1\nOUT:\nERR: \n" + stream.substr(0, 65536) + "\n");

    const std::string over = script("over.sh", "cat " + (dir_ / "over") + " >&2; exit 1");
    // Past the limit, the first and last 32768 bytes are kept: 65537 - 65536 leaves 1 byte to
    // omit.
    EXPECT_EQ(report(perform_command(over)), "Command: " + over + "\nExit code: 1\nOUT:\nERR: \n" +
                                                 stream.substr(0, 32768) + "\n... omitting 1 bytes ...\n" +
                                                 stream.substr(65537 - 32768) + "\n");
}

TEST_F(CommandRunner, WaitsForADescendantThatHoldsTheOutputOpen) {
    // The script ends at once while its background part still holds the pipe. "late" is captured
    // only if reading goes on to the end of the stream, not just until the child exits.
    const std::string prog = script("prog", "(sleep 0.3; echo late) & echo early");
    EXPECT_EQ(report(perform_command(prog)), "Command: " + prog + "\nExit code: 0\nOUT: \nearly\nlate\n");
}

TEST_F(CommandRunner, HoldsALongErrorStreamInFixedMemory) {
    // 128 MiB of error text. With 65536 bytes kept, 134217728 - 65536 = 134152192 are omitted, the
    // number expected in the note below.
    const std::string prog = script("prog", "head -c 134217728 /dev/zero | tr '\\0' e >&2; exit 3");
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count from here
    const long before = status_kb("VmRSS");
    const CommandResult result = perform_command(prog);
    // The peak since the reset less the size before the run: what the call needed at its worst
    // moment, even if it was freed again.
    const long grown = status_kb("VmHWM") - before;
    // The sanitizer's allocator keeps its own caches and shadow memory on top.
    EXPECT_LT(grown, kSanitized ? 4096 : 1024) << "kB";
    EXPECT_TRUE(report(result).find("\n... omitting 134152192 bytes ...\n") != std::string::npos);
}

TEST_F(CommandRunner, BuildsTheReportWithoutCopyingTheOutput) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator copies on realloc";
    constexpr long kOutputBytes = 64L << 20;
    const std::string prog = script("prog", "head -c " + std::to_string(kOutputBytes) + " /dev/zero | tr '\\0' o");
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS");
    const CommandResult result = perform_command(prog);
    const long grown = status_kb("VmHWM") - before;
    // The bound is 98304 kB for 65536 kB of output. A second full copy would take 131072 kB and
    // break it, while some spare capacity in the buffer is allowed.
    EXPECT_LE(grown, kOutputBytes / 1024 * 3 / 2) << "kB";

    const std::string header = "Command: " + prog + "\nExit code: 0\nOUT: \n";
    // The extra byte is the line feed added after output that did not end with one.
    ASSERT_EQ(result.output.size(), header.size() + kOutputBytes + 1);
    EXPECT_TRUE(result.output.view().starts_with(header + "ooo"));
    EXPECT_TRUE(result.output.view().ends_with("ooo\n"));
}

// Lowers the address-space limit for the life of the object, to let allocations fail.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_AS, &previous_);
        rlimit lowered = previous_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_AS, &lowered);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &previous_); }

private:
    rlimit previous_{};
};

TEST_F(CommandRunner, OutputBeyondMemoryThrowsBadAllocOnlyAfterTheChildFinished) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
    // The script records its pid, writes 256 MiB and then leaves a file, which it can reach only
    // if somebody reads all of that output.
    const std::string prog = script("prog", "echo $$ > " + (dir_ / "pid") + "; head -c 268435456 /dev/zero; echo finished > " +
                                                (dir_ / "finished"));
    {
        // The present size plus 64 MiB leaves far too little room to hold 256 MiB. The limit ends
        // with this block, so the checks after it can allocate normally.
        AddressSpaceLimit limit(static_cast<rlim_t>(status_kb("VmSize") + 64 * 1024) * 1024);
        EXPECT_THROW(perform_command(prog), std::bad_alloc);
    }
    // The child could write all of its output: the pipe was drained after the capture was dropped.
    EXPECT_EQ(read_file(dir_ / "finished"), "finished\n");
    const pid_t pid = std::stoi(read_file(dir_ / "pid"));
    errno = 0;
    // Signal 0 only asks whether the process exists. A child that has ended but was not reaped
    // still does, so ESRCH shows it was waited for although the call threw.
    EXPECT_EQ(::kill(pid, 0), -1) << "the child still exists";
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace jobhook
