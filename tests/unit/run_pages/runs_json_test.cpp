/*
 * Checks the JSON list of runs, from the time format up to the whole document. Rows go in as
 * RunRow values, and the resulting text is examined twice: raw, where the exact spelling matters,
 * and parsed again with Boost.JSON, where the values matter. Together the tests hold the output to
 * a fixed set of keys, null for unknown values, and valid JSON whatever bytes a row contains.
 */
#include "run_pages/runs_json.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>
#include <vector>

namespace jobhook {
namespace {

namespace json = boost::json;

// The -1 case needs rounding down: it is second -1 plus 999 milliseconds, whereas division that
// truncates toward zero would give second 0 and a negative fraction.
TEST(Rfc3339Utc, MillisecondsSinceTheEpoch) {
    EXPECT_EQ(rfc3339_utc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(rfc3339_utc(1'797'429'787'250), "2026-12-16T14:03:07.250Z");
    EXPECT_EQ(rfc3339_utc(-1), "1969-12-31T23:59:59.999Z");
}

TEST(RunsJson, ExactlyTheKeysWithNullsForWhatIsNotKnown) {
    const std::vector<RunRow> runs = {
        RunRow{.id = 8, .job = "deploy", .state = "running", .started_at = 1'797'429'787'000, .client = "127.0.0.1"},
        RunRow{.id = 7,
               .job = "say \"hi\"\n",
               .state = "ok",
               .started_at = 1'797'429'780'000,
               .ended_at = 1'797'429'784'250,
               .ref = "refs/heads/main",
               .after = "0123456789abcdef",
               .pusher = "alice",
               .delivery = "d-1",
               .client = "::1"},
    };
    const std::string text = runs_json(runs);
    // 1'797'429'784'250 less 1'797'429'780'000 is 4250 ms, written as 4.250. Only the raw text can
    // show the final zero, since parsing turns it into the number 4.25.
    EXPECT_NE(text.find("\"duration_seconds\":4.250,"), std::string::npos) << "seconds with their milliseconds";
    json::value parsed = json::parse(text);
    ASSERT_TRUE(parsed.is_array());
    const json::array& array = parsed.as_array();
    // An assertion that stops the test, because the elements are indexed below.
    ASSERT_EQ(array.size(), 2u);

    const json::object& running = array[0].as_object();
    // A Boost.JSON object iterates in insertion order, so comparing vectors checks the order of
    // the keys as well as their names.
    std::vector<std::string> keys;
    for (const auto& entry : running) keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "job", "state", "started", "ended", "duration_seconds", "ref",
                                              "commit", "pusher", "delivery", "client", "again_of"}));
    EXPECT_EQ(running.at("id").as_int64(), 8);
    EXPECT_EQ(running.at("started").as_string(), "2026-12-16T14:03:07.000Z");
    // These fields were left unset in the first row; their keys must still be present, with null
    // as the value.
    for (const char* key : {"ended", "duration_seconds", "ref", "commit", "pusher", "delivery"})
        EXPECT_TRUE(running.at(key).is_null()) << key;
    EXPECT_EQ(running.at("client").as_string(), "127.0.0.1");

    const json::object& ended = array[1].as_object();
    // The quotes and the line feed come back unchanged, so they were escaped in the text.
    EXPECT_EQ(ended.at("job").as_string(), "say \"hi\"\n");
    EXPECT_EQ(ended.at("ended").as_string(), "2026-12-16T14:03:04.250Z");
    EXPECT_DOUBLE_EQ(ended.at("duration_seconds").to_number<double>(), 4.25);
    EXPECT_EQ(ended.at("commit").as_string(), "0123456789abcdef");
    EXPECT_EQ(ended.at("pusher").as_string(), "alice");
    EXPECT_EQ(ended.at("delivery").as_string(), "d-1");
}

// A run kept before its texts were made valid may hold any bytes; the list is JSON all the same.
TEST(RunsJson, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    // C3 announces a two-byte character, but 28 is "(" and cannot continue it. Only C3 is
    // replaced, and the bracket survives.
    const std::string text = runs_json({RunRow{.id = 1, .job = "deploy", .state = "ok", .ref = "r\xC3\x28",
                                              .delivery = "\xFF", .client = "::1"}});
    EXPECT_EQ(text.find("\xFF"), std::string::npos);
    json::error_code error;
    json::value parsed = json::parse(text, error);  // refuses invalid UTF-8
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(parsed.at(0).at("ref").as_string(), "r\xEF\xBF\xBD(");
    EXPECT_EQ(parsed.at(0).at("delivery").as_string(), "\xEF\xBF\xBD");
}

TEST(RunsJson, NoRunsIsAnEmptyArray) { EXPECT_EQ(runs_json({}), "[]"); }

}  // namespace
}  // namespace jobhook
