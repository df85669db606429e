#include "run_pages/runs_json.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <ctime>
#include <cstdio>
#include <optional>

namespace jobhook {
namespace {

namespace json = boost::json;

json::value text_or_null(const std::string& text) {
    return text.empty() ? json::value(nullptr) : json::value(text);
}

json::value text_or_null(const std::optional<std::string>& text) {
    return text ? text_or_null(*text) : json::value(nullptr);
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
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(rest));
    return text;
}

std::string runs_json(const std::vector<RunRow>& runs) {
    json::array array;
    array.reserve(runs.size());
    for (const RunRow& run : runs) {
        json::object object;
        object.reserve(11);
        object["id"] = run.id;
        object["job"] = run.job;
        object["state"] = run.state;
        object["started"] = rfc3339_utc(run.started_at);
        object["ended"] = run.ended_at ? json::value(rfc3339_utc(*run.ended_at)) : json::value(nullptr);
        object["duration_seconds"] = run.ended_at ? json::value(static_cast<double>(*run.ended_at - run.started_at) / 1000)
                                                  : json::value(nullptr);
        object["ref"] = text_or_null(run.ref);
        object["commit"] = text_or_null(run.after);
        object["pusher"] = text_or_null(run.pusher);
        object["delivery"] = text_or_null(run.delivery);
        object["client"] = text_or_null(run.client);
        array.push_back(std::move(object));
    }
    return json::serialize(array);
}

}  // namespace jobhook
