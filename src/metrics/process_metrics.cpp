/*
 * Works out the process's start time and resident memory from text under /proc. The parsers take
 * text and touch no files; the last two functions read the files and pass the contents on. A file
 * that cannot be opened gives an empty text, which the parsers answer with none, so a failed read
 * needs no handling of its own.
 */
#include "metrics/process_metrics.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace jobhook {
namespace {

// Reads the leading digits and ignores what follows them, so "12 x" gives 12. No digits, or a
// value beyond 64 bits, gives none.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// The field at `index` (from 0) of a text of fields separated by single spaces.
std::optional<std::string_view> field(std::string_view text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = text.find(' ', start);
        if (start == std::string_view::npos) return std::nullopt;
        ++start;
    }
    // A line feed ends a field too, so the last field of a line comes without it.
    std::size_t end = text.find_first_of(" \n", start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string file_text(const char* path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::uint64_t> start_ticks_from_stat(std::string_view stat_text) {
    const std::size_t name_end = stat_text.rfind(')');
    // substr throws for a start past the end, so a text that stops right at the parenthesis is
    // turned away first.
    if (name_end == std::string_view::npos || name_end + 2 > stat_text.size()) return std::nullopt;
    // After ") " comes field 3, the state; field 22 is 19 fields further.
    auto ticks = field(stat_text.substr(name_end + 2), 19);
    return ticks ? number(*ticks) : std::nullopt;
}

std::optional<std::uint64_t> boot_time_from_stat(std::string_view stat_text) {
    constexpr std::string_view kKey = "btime ";
    std::size_t at = 0;
    while (at < stat_text.size()) {
        std::size_t end = stat_text.find('\n', at);
        std::string_view line = stat_text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.starts_with(kKey)) return number(line.substr(kKey.size()));
        // The last line may lack a line feed; going on would wrap npos + 1 to 0 and start the
        // search again from the top.
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> resident_pages_from_statm(std::string_view statm_text) {
    auto pages = field(statm_text, 1);
    return pages ? number(*pages) : std::nullopt;
}

std::optional<double> process_start_time_seconds() {
    // The start time does not change, so the files are read on the first call only, and that
    // answer, even none, is kept for later calls.
    static const std::optional<double> start = []() -> std::optional<double> {
        auto ticks = start_ticks_from_stat(file_text("/proc/self/stat"));
        auto boot = boot_time_from_stat(file_text("/proc/stat"));
        const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
        if (!ticks || !boot || ticks_per_second <= 0) return std::nullopt;
        // With a boot time of 1000, 250 ticks and 100 ticks per second, the result is 1002.5.
        return static_cast<double>(*boot) + static_cast<double>(*ticks) / static_cast<double>(ticks_per_second);
    }();
    return start;
}

std::optional<double> process_resident_memory_bytes() {
    auto pages = resident_pages_from_statm(file_text("/proc/self/statm"));
    if (!pages) return std::nullopt;
    // statm counts pages: 300 pages of 4096 bytes are 1228800 bytes. Unlike the start time, this
    // is read afresh on each call.
    return static_cast<double>(*pages) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

}  // namespace jobhook
