/*
 * Describes a configuration as text, one line per subject: a name or route path, a tab, then the
 * details. Settings that are absent add nothing, so a line shows just what was set. Each line ends
 * in a newline and an absent one is an empty string, so results can simply be joined.
 */
#include "startup/check_line.hpp"

#include "text/counted.hpp"
#include "text/quote.hpp"

namespace jobhook {

namespace {

// Ranges are joined by single spaces, in list order; "none" keeps a list that is set but empty
// visible.
std::string entries_text(const AddressList& list) {
    if (list.empty()) return "none";
    std::string text;
    for (const AddressRange& range : list) text += (text.empty() ? "" : " ") + range.text;
    return text;
}

}  // namespace

std::string check_head_lines(const Config& config) {
    std::string lines;
    if (!config.trusted_proxies.empty()) lines += "trusted_proxies\t" + entries_text(config.trusted_proxies) + "\n";
    // Tests presence, not content: an empty list still gives a line, reading "none".
    if (config.allow_from) lines += "allow_from\t" + entries_text(*config.allow_from) + "\n";
    return lines;
}

std::string check_line(std::string_view route_path, std::size_t line_count, const JobSettings& settings) {
    std::string line(route_path);
    line += '\t' + counted(line_count, "command line");
    if (settings.timeout) line += ", timeout " + settings.timeout->text;
    if (settings.reply_within) line += ", reply within " + settings.reply_within->text;
    // Any other overlap value adds nothing to the line.
    if (settings.overlap == Overlap::queue) line += ", queue";
    if (settings.overlap == Overlap::coalesce) line += ", coalesce";
    if (settings.push_variables) line += ", push variables";
    // User "deploy" with group "www" gives ", as deploy:www"; without a group, ", as deploy".
    if (settings.user) line += ", as " + *settings.user + (settings.group ? ":" + *settings.group : "");
    auto limit = [&](std::string_view key, const std::optional<std::int64_t>& value) {
        // A limit of 0 is still written, since only an unset one is skipped; 512 for memory_mib
        // gives ", memory_mib 512".
        if (value) line += ", " + std::string(key) + " " + std::to_string(*value);
    };
    limit("memory_mib", settings.limits.memory_mib);
    limit("open_files", settings.limits.open_files);
    limit("processes", settings.limits.processes);
    limit("cpu_seconds", settings.limits.cpu_seconds);
    limit("file_mib", settings.limits.file_mib);
    // Patterns "main" and "dev" under branches give ", branches main dev"; a list that is set but
    // empty leaves the key alone.
    auto patterns = [&](std::string_view key, const std::optional<std::vector<std::string>>& list) {
        if (!list) return;
        line += ", ";
        line += key;
        for (const std::string& pattern : *list) line += " " + pattern;
    };
    patterns("branches", settings.branches);
    patterns("tags", settings.tags);
    // Three cases: unset adds nothing, set but empty says "no secret", anything else "own secret".
    // The value itself is not written out.
    if (settings.secret) line += settings.secret->empty() ? ", no secret" : ", own secret";
    if (settings.allow_from) line += ", allow_from " + entries_text(*settings.allow_from);
    return line + '\n';
}

std::string tls_check_line(const TlsSettings& tls) {
    if (!tls.enabled()) return {};
    return "tls\tcertificate " + printable_or_quoted(tls.certificate) + ", key " + printable_or_quoted(tls.key) + "\n";
}

}  // namespace jobhook
