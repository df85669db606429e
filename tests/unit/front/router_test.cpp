/*
 * Covers the way from a job name to a route: route_path_for_job cleans the name into a path,
 * Router::add registers a pattern under an index, and match returns a pointer to that index or
 * null. Cleaning happens only for names; a requested path is compared as it stands. Further tests
 * cover patterns that add refuses, the lookup of a path's other slash form, and the static checks
 * of whether a route overlaps a given path.
 */
#include "front/router.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(RoutePath, CleansTheJobName) {
    // Names are read as if they started at the root, so ".." cannot climb above it. In
    // "a/./b/../c" the dot vanishes and ".." removes b, which leaves "/a/c". A slash at the end is
    // kept, except where nothing but the root remains.
    const std::pair<const char*, const char*> cases[] = {
        {"deploy", "/deploy"},     {"web/build", "/web/build"}, {"a//b", "/a/b"},
        {"x/../deploy", "/deploy"}, {"../deploy", "/deploy"},   {"deploy/", "/deploy/"},
        {"", "/"},                 {"./deploy", "/deploy"},     {"a/./b/../c", "/a/c"},
        {"/", "/"},                {"a/..", "/"},               {"a/../", "/"},
    };
    for (auto [name, path] : cases) EXPECT_EQ(route_path_for_job(name), path) << "job name '" << name << "'";
}

TEST(Router, MatchesTheDecodedPathExactly) {
    Router router;
    ASSERT_TRUE(router.add("/deploy", 0));
    ASSERT_TRUE(router.add("/web/build", 1));
    ASSERT_TRUE(router.add("/", 2));
    const std::pair<const char*, int> cases[] = {
        {"/deploy", 0}, {"/web/build", 1}, {"/", 2},       {"/Deploy", -1}, {"//deploy", -1},
        {"/web", -1},   {"/deploy/", -1},  {"/./deploy", -1}, {"/web/build/x", -1},
    };
    for (auto [path, expected] : cases) {
        const std::size_t* found = router.match(path);
        // Null becomes -1 because 0 is a valid index.
        EXPECT_EQ(found ? static_cast<int>(*found) : -1, expected) << path;
    }
}

TEST(Router, RefusesTheSamePathTwice) {
    Router router;
    ASSERT_TRUE(router.add("/deploy", 0));
    auto again = router.add("/deploy", 1);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "handlers are already registered for path '/deploy'");
}

TEST(Router, ParametersCatchAllsAndEscapes) {
    Router router;
    ASSERT_TRUE(router.add("/hook/:name", 0));
    // "/hook/fixed" fits the parameter route too; the literal one has to win even though it was
    // added later.
    ASSERT_TRUE(router.add("/hook/fixed", 1));
    // A catch-all accepts an empty rest, so "/files/" matches, but the slash before it is required
    // and "/files" does not.
    ASSERT_TRUE(router.add("/files/*rest", 2));
    // The pattern holds one backslash, which makes the colon literal: it matches "/a:b" and not a
    // path that contains the backslash.
    ASSERT_TRUE(router.add("/a\\:b", 3));
    // A parameter may start inside a segment but needs at least one character: "/v-2/run" matches,
    // "/v-/run" does not.
    ASSERT_TRUE(router.add("/v-:version/run", 4));
    const std::pair<const char*, int> cases[] = {
        {"/hook/x", 0},      {"/hook/fixed", 1},  {"/hook/", -1},     {"/hook/x/y", -1},
        {"/files/", 2},      {"/files/a/b/c", 2}, {"/files", -1},     {"/a:b", 3},
        {"/a\\:b", -1},      {"/v-2/run", 4},     {"/v-/run", -1},    {"/x-2/run", -1},
    };
    for (auto [path, expected] : cases) {
        const std::size_t* found = router.match(path);
        EXPECT_EQ(found ? static_cast<int>(*found) : -1, expected) << path;
    }
}

TEST(Router, RefusesMalformedPatterns) {
    for (const char* path : {"/a/:", "/a/*", "/a/*x/b", "/a/b*x", "/a/:x:y", "/a\\b", "/a\\", "/:x*y"}) {
        // A new router for each pattern, so that a refusal comes from the pattern itself and not
        // from a conflict with an earlier one.
        Router router;
        EXPECT_FALSE(router.add(path, 0)) << path;
    }
    Router router;
    ASSERT_TRUE(router.add("/a/:x", 0));
    EXPECT_FALSE(router.add("/a/:y", 1)) << "two parameters in the same place can never both match";
}

TEST(Router, TrailingSlashTwins) {
    Router router;
    ASSERT_TRUE(router.add("/deploy", 0));
    ASSERT_TRUE(router.add("/site/", 1));
    ASSERT_TRUE(router.add("/", 2));
    // The question is about the other form only: "/deploy/" has a twin because "/deploy" is
    // registered, while "/deploy" itself has none. The root has no other form.
    EXPECT_TRUE(router.has_trailing_slash_twin("/deploy/"));
    EXPECT_TRUE(router.has_trailing_slash_twin("/site"));
    EXPECT_FALSE(router.has_trailing_slash_twin("/deploy"));
    EXPECT_FALSE(router.has_trailing_slash_twin("/"));
    EXPECT_FALSE(router.has_trailing_slash_twin("/other/"));
}

}  // namespace
}  // namespace jobhook

namespace jobhook {
namespace {

// What the start checks before it lets a job share the run pages' paths.
TEST(Router, WhetherARouteMatchesAPathOrSomePathBelowIt) {
    const struct {
        const char* route;
        bool matches_runs;  // "/runs"
        bool below_runs;    // "/runs/..."
    } cases[] = {
        {"/runs", true, false},
        {"/runs/", false, true},
        {"/runs/deploy", false, true},
        {"/:seg", true, false},
        {"/*all", true, true},
        {"/r:x", true, false},
        {"/r:x/deploy", false, true},
        {"/:a/:b/*c", false, true},
        {"/runs/*rest", false, true},
        {"/runsx", false, false},
        {"/runs:x", false, false},  // a parameter needs at least one character
        {"/deploy/:x", false, false},
        {"/x:y", false, false},
        {"/a*b", false, false},  // does not parse
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Router::route_matches(c.route, "/runs"), c.matches_runs) << c.route;
        EXPECT_EQ(Router::route_matches_below(c.route, "/runs"), c.below_runs) << c.route;
    }
    // Below a deeper path: ":a" and ":b" take "runs" and "7", which leaves "x" below. In the
    // second route a literal "x" stands where "7" is.
    EXPECT_TRUE(Router::route_matches_below("/:a/:b/x", "/runs/7"));
    EXPECT_FALSE(Router::route_matches_below("/:a/x/y", "/runs/7"));
}

}  // namespace
}  // namespace jobhook
