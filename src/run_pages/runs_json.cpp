#include "run_pages/runs_json.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>
#include <ctime>
#include <cstdio>
#include <optional>

#include "text/utf8.hpp"

namespace jobhook {
namespace {

namespace json = boost::json;

// JSON text is UTF-8: a byte that is none (a run kept by an older service) reads as U+FFFD.
std::string json_string(std::string_view text) {
    const std::string valid = valid_utf8(text);
    return json::serialize(json::string_view(valid.data(), valid.size()));
}

std::string text_or_null(const std::string& text) { return text.empty() ? std::string("null") : json_string(text); }

std::string text_or_null(const std::optional<std::string>& text) { return text ? text_or_null(*text) : "null"; }

// Seconds with the milliseconds the database keeps, always with three decimals ("4.250"), so that
// a reader never takes a whole number of seconds for an integer.
std::string seconds_text(std::int64_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(milliseconds) / 1000);
    return text;
}

}  // namespace

std::string rfc3339_utc(std::int64_t milliseconds) {
    // Floor division, so that a time before the epoch still has its milliseconds from 0 to 999.
    std::int64_t seconds = milliseconds / 1000;
    std::int64_t rest = milliseconds % 1000;
    if (rest < 0) rest += 1000, --seconds;
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[64];  // room for any year the compiler cannot rule out
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(rest));
    return text;
}

std::string runs_json(const std::vector<RunRow>& runs) {
    // Written out rather than built as a JSON value: the keys keep their order, and the duration
    // its three decimals; every text goes through the JSON library's escaping.
    std::string out = "[";
    for (const RunRow& run : runs) {
        if (out.size() > 1) out += ",";
        out += "{\"id\":" + std::to_string(run.id);
        out += ",\"job\":" + json_string(run.job);
        out += ",\"state\":" + json_string(run.state);
        out += ",\"started\":\"" + rfc3339_utc(run.started_at) + "\"";
        out += ",\"ended\":" + (run.ended_at ? "\"" + rfc3339_utc(*run.ended_at) + "\"" : std::string("null"));
        out += ",\"duration_seconds\":" + (run.ended_at ? seconds_text(*run.ended_at - run.started_at) : std::string("null"));
        out += ",\"ref\":" + text_or_null(run.ref);
        out += ",\"commit\":" + text_or_null(run.after);
        out += ",\"pusher\":" + text_or_null(run.pusher);
        out += ",\"delivery\":" + text_or_null(run.delivery);
        out += ",\"client\":" + text_or_null(run.client);
        out += ",\"again_of\":" + (run.again_of ? std::to_string(*run.again_of) : std::string("null"));
        out += "}";
    }
    return out + "]";
}

}  // namespace jobhook
