/*
 * Turns a list of runs into SVG text in two passes: the first finds the longest duration, the
 * second draws each run as a bar scaled to it. Colours come from a fixed list by state.
 */
#include "run_pages/duration_chart.hpp"

#include <algorithm>
#include <chrono>

#include "text/counted.hpp"
#include "text/duration.hpp"
#include "text/html_text.hpp"

namespace jobhook {
namespace {

constexpr int kSlotWidth = 6;  // a bar of 5 and a gap of 1
constexpr int kHeight = 48;
// 50 runs of 6 units make a chart 300 wide. Fewer runs leave the right side empty instead of
// widening the bars.
constexpr int kWidth = kChartedRuns * kSlotWidth;

// A run without an end counts as 0 and so does not affect the scale; an end before the start, as
// after a clock change, is raised to 0 too.
std::int64_t duration_ms(const RunRow& run) { return run.ended_at ? std::max<std::int64_t>(*run.ended_at - run.started_at, 0) : 0; }

}  // namespace

std::string_view state_colour(std::string_view state) {
    if (state == "ok") return "#2e7d32";
    if (state == "failed") return "#c62828";
    if (state == "interrupted") return "#e65100";
    if (state == "running") return "#1565c0";
    if (state == "refused") return "#8d6e63";
    if (state == "cancelled") return "#6a1b9a";
    return "#607d8b";  // waiting, and anything unknown
}

std::string duration_chart_svg(const std::vector<RunRow>& runs) {
    const std::size_t shown = std::min<std::size_t>(runs.size(), kChartedRuns);
    // Starts at 1, not 0, because the bar height is divided by it.
    std::int64_t longest = 1;
    for (std::size_t i = 0; i < shown; ++i) longest = std::max(longest, duration_ms(runs[i]));

    auto number = [](auto n) { return std::to_string(n); };
    std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) +
                      "\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"Durations of the last " +
                      counted(shown, "run") + "\">";
    svg += "<line x1=\"0\" y1=\"" + number(kHeight) + "\" x2=\"" + number(kWidth) + "\" y2=\"" + number(kHeight) +
           "\" stroke=\"#b0bec5\" stroke-width=\"1\"/>";
    for (std::size_t slot = 0; slot < shown; ++slot) {
        // The input is newest first: with 3 runs, slot 0 draws runs[2] and slot 2 draws runs[0].
        const RunRow& run = runs[shown - 1 - slot];  // oldest first
        // The height multiplies before it divides, since an integer share of the longest would be
        // 0 for nearly every bar. With a longest run of 1000 ms, 250 ms gives 250 * 46 / 1000 =
        // 11, and y = 48 - 11 = 37, because SVG counts y downwards.
        const std::int64_t ms = duration_ms(run);
        // A run that has not ended, and one that took no time, still shows as a stub.
        const int height = run.ended_at ? std::max<int>(2, static_cast<int>(ms * (kHeight - 2) / longest)) : 4;
        const std::string duration =
            run.ended_at ? run_duration_text(std::chrono::milliseconds(ms)) : std::string("not ended");
        svg += "<rect x=\"" + number(slot * kSlotWidth) + "\" y=\"" + number(kHeight - height) + "\" width=\"" +
               number(kSlotWidth - 1) + "\" height=\"" + number(height) + "\" fill=\"" +
               std::string(state_colour(run.state)) + "\"><title>Run " + number(run.id) + ": " + html_escaped(run.state) +
               ", " + duration + "</title></rect>";
    }
    svg += "</svg>";
    return svg;
}

}  // namespace jobhook
