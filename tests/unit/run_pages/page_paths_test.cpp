/*
 * Checks how a request path is claimed for the run pages and then sorted into a kind of page with
 * a run id. The two functions work in sequence: is_run_pages_path decides whether the path belongs
 * here at all, and run_page_of is asked only about paths that do.
 */
#include "run_pages/page_paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace jobhook {
namespace {

using Kind = RunPagePath::Kind;

// Everything below "/runs/" is taken even when it names no page, and then reads as unknown. An id
// must be plain decimal from 1 to 2^63-1: one more than that maximum, a sign or a leading zero
// gives unknown.
TEST(RunPagePaths, WhichPathsArePagesAndWhich) {
    const struct {
        std::string path;
        bool taken;
        Kind kind;
        RunId id;
    } cases[] = {
        {"/runs", true, Kind::list, 0},
        {"/runs.json", true, Kind::json, 0},
        {"/runs/metrics", true, Kind::metrics, 0},
        {"/runs/42", true, Kind::report, 42},
        {"/runs/9223372036854775807", true, Kind::report, 9223372036854775807},
        {"/runs/9223372036854775808", true, Kind::unknown, 0},
        {"/runs/042", true, Kind::unknown, 0},
        {"/runs/0", true, Kind::unknown, 0},
        {"/runs/-1", true, Kind::unknown, 0},
        {"/runs/+1", true, Kind::unknown, 0},
        {"/runs/42/", true, Kind::unknown, 0},
        {"/runs/", true, Kind::unknown, 0},
        {"/runs/deploy/x", true, Kind::unknown, 0},
        {"/runs/42/cancel", true, Kind::cancel, 42},
        {"/runs/42/again", true, Kind::again, 42},
        {"/runs/cancel", true, Kind::unknown, 0},
        {"/runs/42/again/cancel", true, Kind::unknown, 0},
        {"/runsx", false, Kind::unknown, 0},
        {"/runs.jsonx", false, Kind::unknown, 0},
        {"/Runs", false, Kind::unknown, 0},
        {"//runs", false, Kind::unknown, 0},
        {"/deploy/runs", false, Kind::unknown, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_run_pages_path(c.path), c.taken) << c.path;
        // The kind and id of a path that is not taken are never compared.
        if (!c.taken) continue;
        RunPagePath page = run_page_of(c.path);
        EXPECT_EQ(page.kind, c.kind) << c.path;
        // Id 0 stands for no run, which works because "/runs/0" is itself not a valid page.
        EXPECT_EQ(page.id, c.id) << c.path;
    }
}

}  // namespace
}  // namespace jobhook
