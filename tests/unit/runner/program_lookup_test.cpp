/*
 * Checks which path find_program returns for a program name and a PATH value, or which reason it
 * gives for refusing. The fixture makes a temporary directory with "first" and "second" in it and
 * moves the process there, since part of the rules concern relative paths. The tests place scripts
 * and look them up, but do not run them.
 */
#include "runner/program_lookup.hpp"

#include <filesystem>
#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace jobhook {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Runs in a directory of its own, so that relative paths and relative PATH entries point into it.
class ProgramLookup : public ::testing::Test {
protected:
    ProgramLookup() : previous_(fs::current_path()) {
        fs::create_directories(dir_.path() / "first");
        fs::create_directories(dir_.path() / "second");
        fs::current_path(dir_.path());
    }
    // The body runs before the members are destroyed, so the process has left the temporary
    // directory by the time dir_ goes.
    ~ProgramLookup() override { fs::current_path(previous_); }

    std::string tool(std::string_view name) const { return dir_.script(name, "exit 0"); }

    TempDir dir_;
    fs::path previous_;
};

// A slash turns the PATH search off: null and "/usr/bin" make no difference, and the name comes
// back as it was given, not made absolute.
TEST_F(ProgramLookup, TakesANameWithASlashAsAPath) {
    const std::string absolute = tool("first/prog");
    EXPECT_EQ(find_program(absolute, nullptr), absolute);
    EXPECT_EQ(find_program("first/prog", nullptr), "first/prog");
    EXPECT_EQ(find_program("./first/prog", "/usr/bin"), "./first/prog");
}

TEST_F(ProgramLookup, RefusesPathsThatCannotBeStarted) {
    dir_.write("plain", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"", "empty program name"},
        {".", ".: not a program name"},
        {"..", "..: not a program name"},
        {"./missing", "./missing: no such file or directory"},
        {"./first", "./first: is a directory"},
        {"./", "./: is a directory"},
        {"./plain", "./plain: permission denied"},
    };
    for (const auto& c : cases) EXPECT_EQ(find_program(c.name, "/usr/bin:/bin"), std::unexpected(c.reason)) << c.name;
}

TEST_F(ProgramLookup, SearchesPathInOrder) {
    const std::string first = dir_.path() / "first";
    const std::string second = dir_.path() / "second";
    tool("second/prog");
    // Only second holds prog so far, so the search has to go on past a missing directory and one
    // without the program. Once first has it too, the earlier entry wins.
    EXPECT_EQ(find_program("prog", ("/nonexistent:" + first + ":" + second).c_str()), second + "/prog");

    tool("first/prog");
    EXPECT_EQ(find_program("prog", (first + ":" + second).c_str()), first + "/prog");
}

TEST_F(ProgramLookup, PassesOverDirectoriesAndFilesItCannotExecute) {
    const std::string first = dir_.path() / "first";
    const std::string second = dir_.path() / "second";
    tool("second/prog");
    tool("second/other");
    // Directories carry execute bits as well, so a check of those bits alone would take first/prog
    // for the program.
    fs::create_directory(first + "/prog");
    dir_.write("first/other", "#!/bin/sh\n", fs::perms::owner_read);
    const std::string path = first + ":" + second;
    EXPECT_EQ(find_program("prog", path.c_str()), second + "/prog");
    EXPECT_EQ(find_program("other", path.c_str()), second + "/other");
}

// An empty PATH entry stands for the current directory. A hit there ends the search with an error,
// even when a later absolute entry has the program too. In the case second + "::" the absolute
// entry comes first, so the empty ones do not matter; its empty reason marks the expected success.
TEST_F(ProgramLookup, RefusesAHitThroughARelativeOrEmptyEntry) {
    const std::string second = dir_.path() / "second";
    tool("prog");
    tool("first/prog");
    tool("second/prog");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {":" + second, "prog: first found through a relative PATH entry, as ./prog"},
        {"first:" + second, "prog: first found through a relative PATH entry, as first/prog"},
        {second + "::", ""},
        {"/nonexistent::" + second, "prog: first found through a relative PATH entry, as ./prog"},
    };
    for (const auto& c : cases) {
        const auto found = find_program("prog", c.path.c_str());
        if (c.reason.empty())
            EXPECT_EQ(found, second + "/prog") << "PATH=" << c.path;
        else
            EXPECT_EQ(found, std::unexpected(c.reason)) << "PATH=" << c.path;
    }
}

TEST_F(ProgramLookup, FindsNothingWithoutPathOrWithoutAHit) {
    tool("prog");
    const std::unexpected not_found(std::string("prog: executable file not found in PATH"));
    EXPECT_EQ(find_program("prog", nullptr), not_found);
    // An empty PATH is not read as one empty entry: prog is in the current directory, and that
    // reading would give the relative-entry error instead.
    EXPECT_EQ(find_program("prog", ""), not_found);
    EXPECT_EQ(find_program("prog", "/nonexistent:/also/nonexistent"), not_found);
    EXPECT_EQ(find_program("pr\tog", "/usr/bin:/bin"), std::unexpected(std::string("pr\tog: executable file not found in PATH")));
}

}  // namespace
}  // namespace jobhook
