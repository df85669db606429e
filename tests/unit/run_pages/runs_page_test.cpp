/*
 * Checks the HTML page of runs and the SVG chart of their durations by searching the generated
 * text for exact fragments. The helper run() builds rows with a fixed start time, and count()
 * tells how often a fragment occurs. The page tests cover escaping, layout of the table, text
 * direction and refreshing; the chart tests cover the choice, order, height and colour of bars.
 * Since the fragments are literal, a change of markup in the page or chart must be matched here.
 */
#include "run_pages/runs_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "run_pages/duration_chart.hpp"
#include "text/html_text.hpp"

namespace jobhook {
namespace {

RunRow run(RunId id, std::string job, std::string state, std::optional<std::int64_t> length_ms = 1500) {
    RunRow row{.id = id, .job = std::move(job), .state = std::move(state), .started_at = 1'797'429'787'000};
    // A waiting or running row never gets an end time, whatever length is passed; nullopt leaves a
    // finished row without one too.
    if (row.state != "waiting" && row.state != "running" && length_ms) row.ended_at = row.started_at + *length_ms;
    return row;
}

std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(HtmlEscaped, TheFiveCharactersOfMarkup) {
    // Both kinds of quote become numeric references, and the two-byte é passes through untouched.
    EXPECT_EQ(html_escaped("<b>x</b> & \"y\" 'z' é"), "&lt;b&gt;x&lt;/b&gt; &amp; &#34;y&#34; &#39;z&#39; é");
}

TEST(RunsPage, EveryTextOfARunIsEscaped) {
    RunRow hostile = run(3, "<b>x</b>", "failed");
    hostile.ref = "refs/heads/<i>r</i>";
    // The page shows ten characters of a commit, and the first ten here are exactly "><script>, so
    // shortening alone would still leave a whole tag.
    hostile.after = "\"><script>alert(1)</script>";
    hostile.pusher = "<img src=x onerror=alert(1)>";
    // The same run goes into the table and a chart, so both ways of rendering it are covered.
    const std::string html = runs_page_html({.job = std::nullopt, .runs = {hostile}, .charts = {{"<b>x</b>", {hostile}}}});
    EXPECT_EQ(html.find("<b>x</b>"), std::string::npos);
    EXPECT_EQ(html.find("<i>r"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
    // The job's link carries the name percent-encoded.
    EXPECT_NE(html.find("href=\"?job=%3Cb%3Ex%3C%2Fb%3E\""), std::string::npos);
}

TEST(RunsPage, TableRowsLinksAndStates) {
    RunRow ended = run(42, "deploy", "ok", 4200);
    ended.ref = "refs/heads/main";
    ended.after = "0123456789abcdef0123";
    ended.pusher = "alice";
    const std::string html = runs_page_html({.runs = {run(43, "deploy", "running"), ended}});
    // Only bare tags are counted, so giving a row an attribute would change this number.
    EXPECT_EQ(count(html, "<tr>"), 3u);  // the head and two runs
    // The link is relative: from a page at /runs it resolves to /runs/42, and any path prefix in
    // front is kept.
    EXPECT_NE(html.find("<a href=\"runs/42\""), std::string::npos);
    EXPECT_NE(html.find(">4.2s<"), std::string::npos);
    // The "refs/heads/" prefix is dropped for display, and below the commit is cut to ten
    // characters.
    EXPECT_NE(html.find(">main<"), std::string::npos);
    EXPECT_NE(html.find(">0123456789<"), std::string::npos);
    EXPECT_NE(html.find(">alice<"), std::string::npos);
    // The state reads as a word as well as a colour.
    EXPECT_NE(html.find(">running</span>"), std::string::npos);
    EXPECT_NE(html.find(">ok</span>"), std::string::npos);
}

TEST(RunsPage, RunTextsAreIsolatedValidAndCutOnCharacters) {
    const std::string rlo = "\xE2\x80\xAE";  // U+202E, right-to-left override
    RunRow tricky = run(7, "deploy" + rlo, "ok");
    tricky.ref = "refs/heads/" + rlo + "niam";
    // Ten characters are twelve bytes here; a cut after ten bytes would split the override
    // character and leave invalid UTF-8.
    tricky.after = "012345678" + rlo + "9abcdef";  // the tenth character takes three bytes
    tricky.pusher = "ann\xFF" + rlo;
    const std::string html = runs_page_html({.job = "deploy" + rlo, .runs = {tricky}, .charts = {{tricky.job, {tricky}}}});
    // The bdi element keeps an override inside it from reordering the text around it, so every run
    // text shown must sit in one.
    for (const std::string& shown : {"<bdi>" + rlo + "niam</bdi>", "<bdi>012345678" + rlo + "</bdi></code>",
                                     "<bdi>ann\xEF\xBF\xBD" + rlo + "</bdi>", "<h1>Runs of <bdi>deploy" + rlo + "</bdi>"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown;
    // The heading holds the same bdi text but no link, so it does not match this fragment.
    EXPECT_EQ(count(html, "\">" "<bdi>deploy" + rlo + "</bdi></a>"), 2u) << "the table's link and the chart's";
    EXPECT_EQ(html.find("\xFF"), std::string::npos) << "every byte of the page is UTF-8";
}

// Waiting and running count as going, in the table or in a chart alone; failed, ok and interrupted
// do not.
TEST(RunsPage, RefreshesItselfOnlyWhileAShownRunIsGoing) {
    const std::string refresh = "<meta http-equiv=\"refresh\" content=\"5\">";
    EXPECT_NE(runs_page_html({.runs = {run(2, "a", "waiting"), run(1, "a", "ok")}}).find(refresh), std::string::npos);
    EXPECT_NE(runs_page_html({.charts = {{"a", {run(1, "a", "running")}}}}).find(refresh), std::string::npos);
    EXPECT_EQ(runs_page_html({.runs = {run(2, "a", "failed"), run(1, "a", "interrupted")}}).find(refresh),
              std::string::npos);
    EXPECT_EQ(runs_page_html({}).find("<script"), std::string::npos);
}

TEST(DurationChart, OneBarPerRunUpToFiftyOldestFirst) {
    std::vector<RunRow> runs;
    // Rows arrive newest first, as ids 60 down to 1, each lasting id * 100 ms. Multiples of 7
    // fail, so run 56 supplies the failed colour among the fifty shown.
    for (RunId id = 60; id >= 1; --id) runs.push_back(run(id, "deploy", id % 7 ? "ok" : "failed", id * 100));
    const std::string svg = duration_chart_svg(runs);
    EXPECT_EQ(count(svg, "<rect "), 50u);
    // The oldest shown (11) is drawn first, the newest (60) last and tallest.
    EXPECT_LT(svg.find("Run 11:"), svg.find("Run 60:"));
    EXPECT_EQ(svg.find("Run 10:"), std::string::npos);
    // Run 60 lasted 60 * 100 = 6000 ms, shown as 6.0s, and as the longest run it gets the full
    // height of 46.
    EXPECT_NE(svg.find("height=\"46\" fill=\"#2e7d32\"><title>Run 60: ok, 6.0s</title>"), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#c62828\"><title>Run 56: failed"), std::string::npos);
}

TEST(DurationChart, ARunNotEndedIsAStub) {
    // A run without an end has no length to scale, so it gets a fixed height of 4. A run of 0 ms
    // still gets a bar of height 2 and stays visible.
    const std::string svg = duration_chart_svg({run(2, "deploy", "running"), run(1, "deploy", "ok", 0)});
    EXPECT_NE(svg.find("height=\"4\" fill=\"#1565c0\"><title>Run 2: running, not ended</title>"), std::string::npos);
    EXPECT_NE(svg.find("height=\"2\" fill=\"#2e7d32\"><title>Run 1: ok, 0ms</title>"), std::string::npos);
}

}  // namespace
}  // namespace jobhook
