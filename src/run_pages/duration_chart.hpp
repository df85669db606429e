#pragma once
// A small chart of a job's run durations, drawn on the server as inline SVG: one bar per run,
// oldest on the left, its height the run's share of the longest, its colour the run's state.
#include <string>
#include <vector>

#include "runs/run_record.hpp"

namespace jobhook {

inline constexpr int kChartedRuns = 50;

// The colour that shows a state, in the chart and in the table.
std::string_view state_colour(std::string_view state);

// The chart of these runs (newest first, as read; at most the first kChartedRuns are drawn). A run
// that has not ended gets a short bar of its state's colour. Every bar has a title with the run's
// id, state and duration.
std::string duration_chart_svg(const std::vector<RunRow>& runs);

}  // namespace jobhook
