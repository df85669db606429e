/*
 * Writes the page of runs as one string, with no script and no state of its own. runs_page_html
 * first asks runs_going, then adds the head, the heading, the charts with their legend, and the
 * table. Small helpers build the cells: each takes plain text from a run, escapes it and returns
 * finished markup, so their results are joined as they are and must not be escaped a second time.
 * The class names they write are the ones the style sheet lays out, so the two change together.
 */
#include "run_pages/runs_page.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <chrono>

#include "log/logger.hpp"
#include "run_pages/duration_chart.hpp"
#include "text/utf8.hpp"
#include "run_pages/runs_json.hpp"
#include "text/counted.hpp"
#include "text/duration.hpp"
#include "text/html_text.hpp"

namespace jobhook {
namespace {

// Links are relative, so that the pages work unchanged behind a proxy that serves them under a
// prefix: from /runs, "runs/42" is /runs/42 and "?job=x" is /runs?job=x.
constexpr std::string_view kStyle = R"(
:root{color-scheme:light dark;--fg:#1c2430;--muted:#5f6b7a;--line:#dde3ea;--bg:#fff;--card:#f5f7fa;--link:#1558b0}
@media (prefers-color-scheme:dark){:root{--fg:#e4e8ee;--muted:#98a3b0;--line:#2b333e;--bg:#11151b;--card:#19202a;--link:#7cb4ff}}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;color:var(--fg);background:var(--bg)}
main{max-width:1240px;margin:0 auto;padding:16px 20px 40px}
a{color:var(--link);text-decoration:none}
a:hover{text-decoration:underline}
h1{font-size:1.5em;margin:0}
.sub{color:var(--muted);margin:4px 0 18px}
.sub a{margin-left:2px}
h2{font-size:1em;margin:0 0 8px;color:var(--muted);font-weight:600}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(270px,1fr));gap:12px;margin:0 0 24px}
figure{margin:0;padding:10px 12px 12px;background:var(--card);border:1px solid var(--line);border-radius:8px;min-width:0}
figcaption{display:flex;justify-content:space-between;align-items:baseline;gap:8px;margin-bottom:8px}
figcaption a{font-weight:600;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
figcaption span{color:var(--muted);font-size:.85em;white-space:nowrap}
svg.chart{display:block;width:100%;height:48px}
table{width:100%;border-collapse:collapse}
th,td{text-align:left;padding:7px 10px;border-bottom:1px solid var(--line);white-space:nowrap}
th{font-size:.78em;text-transform:uppercase;letter-spacing:.05em;color:var(--muted);font-weight:600}
tbody tr:hover{background:var(--card)}
td.job,td.ref,td.pusher{max-width:18em;overflow:hidden;text-overflow:ellipsis}
td.duration{font-variant-numeric:tabular-nums}
td.started{color:var(--muted);font-variant-numeric:tabular-nums}
code{font:13px ui-monospace,"SFMono-Regular",Menlo,Consolas,monospace}
.state{display:inline-block;min-width:6.5em;padding:1px 8px;border-radius:10px;color:#fff;font-size:.82em;font-weight:600;text-align:center}
.empty{color:var(--muted);padding:24px 10px}
.legend{display:flex;flex-wrap:wrap;gap:6px 14px;color:var(--muted);font-size:.85em;margin:-12px 0 22px}
.legend i{display:inline-block;width:10px;height:10px;border-radius:2px;margin-right:5px;vertical-align:-1px}
@media (max-width:720px){
main{padding:12px 12px 32px}
.charts{grid-template-columns:repeat(2,minmax(0,1fr));gap:8px;margin-bottom:20px}
figure{padding:8px 10px 10px}
figcaption{flex-direction:column;align-items:flex-start;gap:0;margin-bottom:6px}
svg.chart{height:40px}
thead{display:none}
table,tbody{display:block}
tr{display:grid;grid-template-columns:auto 1fr auto;grid-template-areas:"id job state" "started started duration" "ref ref commit" "pusher pusher pusher";gap:3px 10px;padding:10px 2px;border-bottom:1px solid var(--line)}
td{display:block;border:0;padding:0;max-width:none!important}
td.id{grid-area:id}td.job{grid-area:job;font-weight:600}td.state-cell{grid-area:state}
td.started{grid-area:started}td.duration{grid-area:duration;text-align:right}
td.ref{grid-area:ref}td.commit{grid-area:commit;text-align:right}td.pusher{grid-area:pusher;color:var(--muted)}
td.pusher:not(:empty)::before{content:"pushed by "}
td:empty{display:none}
td.actions{grid-column:1/-1}
}
td.actions form{margin:0}
)";

// Everything but letters, digits and "-._~" is percent-encoded, so that a job named "a&b c"
// becomes "a%26b%20c" and its "&" cannot end the query parameter.
std::string url_component(std::string_view text) {
    return boost::urls::encode(text, boost::urls::unreserved_chars);
}

// A text of a run, isolated from what stands around it: a direction override in a ref or a
// commit (U+202E) turns only its own text around, never the cells and words next to it.
std::string isolated(std::string_view text) {
    // Empty text gives no element at all, so that its cell stays truly empty: on a narrow screen
    // the style hides empty cells and puts "pushed by" only before a pusher that is there.
    return text.empty() ? std::string() : "<bdi>" + html_escaped(text) + "</bdi>";
}

std::string job_link(const std::string& job) {
    // The name is encoded twice over for the link, first for the URL and then for the attribute;
    // the label needs only the HTML escaping that isolated does.
    return "<a href=\"?job=" + html_escaped(url_component(job)) + "\">" + isolated(job) + "</a>";
}

std::string start_time(const RunRow& run) {
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(run.started_at));
    // The attribute holds the exact instant in UTC, milliseconds included, while the text shown
    // stops at whole seconds.
    return "<time datetime=\"" + rfc3339_utc(run.started_at) + "\">" + local_time_text(when, "%Y-%m-%d %H:%M:%S") +
           "</time>";
}

std::string duration(const RunRow& run) {
    // A run that has not ended has no duration yet, so its cell stays empty rather than showing
    // the time so far.
    if (!run.ended_at) return "";
    return run_duration_text(std::chrono::milliseconds(*run.ended_at - run.started_at));
}

// "refs/heads/main" reads as "main"; the whole ref stays in the title.
std::string ref_cell(const std::string& ref) {
    if (ref.empty()) return "";
    std::string_view shown = ref;
    // 11 is the length of "refs/heads/". Other refs keep their prefix, so a tag reads as
    // "refs/tags/v1" and is not mistaken for a branch of the same name.
    if (shown.starts_with("refs/heads/")) shown.remove_prefix(11);
    return "<span title=\"" + html_escaped(ref) + "\">" + isolated(shown) + "</span>";
}

std::string commit_cell(const std::string& commit) {
    if (commit.empty()) return "";
    // The cell shows the first 10 characters and the title the whole value. It is escaped like any
    // other text, as nothing here checks that it is a hash.
    return "<code title=\"" + html_escaped(commit) + "\">" + isolated(first_characters(commit, 10)) + "</code>";
}

std::string state_badge(const std::string& state) {
    return "<span class=\"state\" style=\"background:" + std::string(state_colour(state)) + "\">" +
           html_escaped(state) + "</span>";
}

// A form that posts to the run's action, without script; relative, as the links are.
std::string action_button(const std::string& id, std::string_view action, std::string_view label) {
    // Nothing is escaped here: the id must be made of digits, and the action and label must be
    // fixed words of this code. From /runs, "runs/42/cancel" posts to /runs/42/cancel.
    return "<form method=\"post\" action=\"runs/" + id + "/" + std::string(action) + "\"><button>" +
           std::string(label) + "</button></form>";
}

std::string actions_cell(const RunRow& run) {
    const std::string id = std::to_string(run.id);
    // These are the same two states that runs_going looks for; a new state for a run under way
    // belongs in both. The button reflects the state when the row was read, so a run may have
    // ended by the time its Cancel is pressed, which the cancel action tells apart as
    // not_under_way.
    const bool going = run.state == "waiting" || run.state == "running";
    return "<td class=\"actions\">" + (going ? action_button(id, "cancel", "Cancel") : action_button(id, "again", "Run again")) +
           "</td>";
}

// The cells must follow the order of the headings in runs_page_html. On a narrow screen the
// headings are hidden and the cells are placed by class instead, so a new column needs a place in
// that grid too.
std::string run_row(const RunRow& run, bool operator_view) {
    std::string row = "<tr>";
    const std::string id = std::to_string(run.id);
    row += "<td class=\"id\"><a href=\"runs/" + id + "\" title=\"The report of run " + id + "\">#" + id + "</a></td>";
    row += "<td class=\"job\">" + job_link(run.job) + "</td>";
    row += "<td class=\"state-cell\">" + state_badge(run.state) + "</td>";
    row += "<td class=\"started\">" + start_time(run) + "</td>";
    row += "<td class=\"duration\">" + duration(run) + "</td>";
    row += "<td class=\"ref\">" + ref_cell(run.ref) + "</td>";
    row += "<td class=\"commit\">" + commit_cell(run.after) + "</td>";
    row += "<td class=\"pusher\">" + isolated(run.pusher.value_or("")) + "</td>";
    if (operator_view) row += actions_cell(run);
    return row + "</tr>\n";
}

std::string chart_figure(const JobChart& chart) {
    // Runs that have not ended are passed over. With runs of 4250 ms and 61000 ms and a third
    // still running, longest is 61000 while the caption counts all three. If it stays 0, because
    // none has ended or none took a measurable time, the caption leaves the longest out.
    std::int64_t longest = 0;
    for (const RunRow& run : chart.runs)
        if (run.ended_at) longest = std::max(longest, *run.ended_at - run.started_at);
    std::string caption = "last " + counted(chart.runs.size(), "run");
    if (longest > 0) caption += " · longest " + run_duration_text(std::chrono::milliseconds(longest));
    return "<figure><figcaption>" + job_link(chart.job) + "<span>" + caption + "</span></figcaption>" +
           duration_chart_svg(chart.runs) + "</figure>\n";
}

std::string legend() {
    std::string html = "<div class=\"legend\">";
    // The colours come from state_colour, as the badges' do, so the two agree. The list is fixed,
    // however: a state not named here gets no entry in the legend.
    for (std::string_view state : {"ok", "failed", "interrupted", "refused", "running", "waiting"})
        html += "<span><i style=\"background:" + std::string(state_colour(state)) + "\"></i>" + std::string(state) +
                "</span>";
    return html + "</div>\n";
}

}  // namespace

// The charts are searched as well as the table, because their rows are read separately: a long run
// of a quiet job may show in its chart after newer runs have pushed it out of the table.
bool runs_going(const RunsPage& page) {
    auto going = [](const RunRow& run) { return run.state == "waiting" || run.state == "running"; };
    for (const RunRow& run : page.runs)
        if (going(run)) return true;
    for (const JobChart& chart : page.charts)
        for (const RunRow& run : chart.runs)
            if (going(run)) return true;
    return false;
}

std::string runs_page_html(const RunsPage& page) {
    // Asked once, so that the reload tag and the sentence that announces it cannot disagree.
    const bool going = runs_going(page);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The tag names no address, so the browser reloads the one it is on and a `?job=` filter
    // survives. Once no run shown is going, the tag is left out and the reloading ends.
    if (going) html += "<meta http-equiv=\"refresh\" content=\"5\">\n";
    html += "<title>" + (page.job ? html_escaped(*page.job) + " · " : std::string()) + "Runs · jobhook</title>\n";
    html += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<main>\n";

    // The JSON link keeps the job filter, so it lists the runs of the same job as the page.
    const std::string json_link = page.job ? "runs.json?job=" + html_escaped(url_component(*page.job)) : "runs.json";
    if (page.job)
        html += "<h1>Runs of " + isolated(*page.job) + "</h1>\n<p class=\"sub\"><a href=\"runs\">All jobs</a> · ";
    else
        html += "<h1>Runs</h1>\n<p class=\"sub\">";
    // A single run reads as "The newest run", without a count.
    html += "The newest " + (page.runs.size() == 1 ? std::string("run") : counted(page.runs.size(), "run")) +
            " · <a href=\"" + json_link + "\">JSON</a> · <a href=\"runs/metrics\">metrics</a>";
    if (going) html += " · refreshing every 5 s while a run is going";
    html += "</p>\n";

    // Without charts the legend goes too, as it explains their colours.
    if (!page.charts.empty()) {
        html += "<h2>Durations</h2>\n<section class=\"charts\">\n";
        for (const JobChart& chart : page.charts) html += chart_figure(chart);
        html += "</section>\n" + legend();
    }

    // The ninth heading is empty and stands above the buttons; it depends on the same flag as the
    // cell in run_row, so that headings and cells stay equal in number.
    html += "<table>\n<thead><tr><th>Run</th><th>Job</th><th>State</th><th>Started</th><th>Duration</th>"
            "<th>Ref</th><th>Commit</th><th>Pusher</th>" +
            std::string(page.operator_view ? "<th></th>" : "") + "</tr></thead>\n<tbody>\n";
    for (const RunRow& run : page.runs) html += run_row(run, page.operator_view);
    if (page.runs.empty()) html += "<tr><td class=\"empty\" colspan=\"8\">No runs yet.</td></tr>\n";
    html += "</tbody>\n</table>\n</main>\n</body>\n</html>\n";
    return html;
}

}  // namespace jobhook
