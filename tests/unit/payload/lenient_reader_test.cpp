/*
 * Covers how a posted body becomes a payload: the method and content type choose the carrier, the
 * carrier says where the JSON lies, and the sender's shape says which fields are taken from it.
 * The lenient reader is tested directly first, then through read_request_payload, which may also
 * be given a memory allowance that it draws on while reading. A body without a payload, an
 * unreadable payload and one that ran over its allowance are told apart in the result.
 */
#include "payload/lenient_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "payload/payload.hpp"

namespace jobhook {
namespace {

TEST(LenientReader, TakesOnlyTheUsedFieldsOfEachShape) {
    // The numeric created_at and timestamp must do no harm, and user_username belongs to the other
    // shape, so the pusher has to come from pusher.name.
    const std::string github = R"({"ref": "refs/heads/main", "before": "a", "after": "b", "deleted": false,
        "pusher": {"name": "octo", "email": "o@example.com"}, "repository": {"full_name": "o/r", "created_at": 1557933565},
        "commits": [{"message": "one", "timestamp": 12}, {"message": "two"}], "user_username": "not used"})";
    auto read = read_lenient_payload(github, PayloadShape::github);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->commit_list, "one\ntwo");
    EXPECT_EQ(read->ref, "refs/heads/main");
    EXPECT_EQ(read->before, "a");
    EXPECT_EQ(read->after, "b");
    EXPECT_EQ(read->pusher, "octo");
    EXPECT_EQ(read->repository, "o/r");

    // Both shapes' sources are present here: user_username must win over pusher.name, and the
    // project's path over the repository's name.
    const std::string gitlab = R"({"ref": "refs/tags/v1", "user_username": "jsmith", "user_name": "John",
        "project": {"path_with_namespace": "mike/diaspora"}, "repository": {"name": "Diaspora"},
        "pusher": {"name": "not used"}, "commits": []})";
    read = read_lenient_payload(gitlab, PayloadShape::gitlab);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->pusher, "jsmith");
    EXPECT_EQ(read->repository, "mike/diaspora");
    EXPECT_EQ(read->commit_list, "");
}

TEST(LenientReader, ValuesOfOtherTypesCountAsAbsent) {
    struct Case {
        const char* json;
        const char* commits;
        const char* ref;
        bool deleted;
    };
    // In the mixed commits row, null and 3 are no objects and add nothing, while a message of 4
    // counts as an empty one, so "" and "b" join to "\nb". Keys match by exact case, so "Ref" does
    // not replace "ref". In the last row the lone surrogate and the stray byte each become U+FFFD.
    const Case cases[] = {
        {R"({"ref": 5, "deleted": "yes"})", "", "", false},
        {R"({"deleted": true})", "", "", true},
        {R"({"commits": {"message": "x"}})", "", "", false},
        {R"({"commits": [null, 3, {"message": 4}, {"message": "b"}]})", "\nb", "", false},
        {R"({"ref": "refs/heads/a", "Ref": "refs/heads/b"})", "", "refs/heads/a", false},
        {R"(null)", "", "", false},
        {"{\"commits\": [{\"message\": \"bad \\ud800 byte \xff\"}]}", "bad \xEF\xBF\xBD byte \xEF\xBF\xBD", "", false},
    };
    for (const Case& c : cases) {
        auto read = read_lenient_payload(c.json, PayloadShape::github);
        ASSERT_TRUE(read) << c.json << ": " << read.error();
        EXPECT_EQ(read->commit_list, c.commits) << c.json;
        EXPECT_EQ(read->ref, c.ref) << c.json;
        EXPECT_EQ(read->deleted, c.deleted) << c.json;
    }
}

// A top-level null is not among these: it reads as a payload with all fields empty, as the cases
// above show.
TEST(LenientReader, OnlyMalformedTextOrAWrongTopLevelIsUnreadable) {
    for (const char* json : {"[1]", "\"text\"", "{", "{} x", "3"})
        EXPECT_FALSE(read_lenient_payload(json, PayloadShape::gitlab)) << json;
    EXPECT_FALSE(read_lenient_payload(std::string(20'000, '[') + std::string(20'000, ']'), PayloadShape::github))
        << "nesting beyond the limit";
}

// A posted body of this carrier, read in the given shape.
RequestPayload read_posted(std::string body, PayloadCarrier carrier, PayloadShape shape, bool keep_text,
                           MemoryAllowance* allowance = nullptr) {
    // The body is taken by value and moved on, so a caller's string stays intact and can be
    // measured or posted again.
    return read_request_payload(
        {.carrier = carrier, .body = std::move(body), .sender = shape, .keep_text = keep_text}, allowance);
}

TEST(PostedPayload, TheMethodAndContentTypeSayWhereThePayloadIs) {
    // A GET carries its payload in the query even if it names a JSON content type.
    EXPECT_EQ(payload_carrier("GET", "application/json"), PayloadCarrier::query);
    EXPECT_EQ(payload_carrier("POST", "application/json"), PayloadCarrier::json_body);
    // Case and parameters after the ";" do not matter, but the media type must match in full, so
    // application/json-seq below is no JSON body.
    EXPECT_EQ(payload_carrier("POST", "Application/JSON; charset=utf-8"), PayloadCarrier::json_body);
    EXPECT_EQ(payload_carrier("POST", "application/x-www-form-urlencoded"), PayloadCarrier::form_body);
    EXPECT_EQ(payload_carrier("POST", ""), PayloadCarrier::other_body);
    EXPECT_EQ(payload_carrier("POST", "text/plain"), PayloadCarrier::other_body);
    EXPECT_EQ(payload_carrier("POST", "application/json-seq"), PayloadCarrier::other_body);

    auto form = read_posted("a=1&payload=%7B%22ref%22%3A%22r%22%7D", PayloadCarrier::form_body, PayloadShape::gitea, true);
    // The outer test asks whether there was a payload to read, the inner one whether reading it
    // succeeded.
    ASSERT_TRUE(form.read && *form.read);
    EXPECT_EQ((*form.read)->ref, "r");
    EXPECT_EQ(form.text, "{\"ref\":\"r\"}") << "the payload's text, decoded, is what a signature may cover";
    // An empty body, a form without a payload field and an unknown content type all leave read
    // unset, which differs from holding an error.
    EXPECT_FALSE(read_posted("", PayloadCarrier::json_body, PayloadShape::gitea, false).read);
    EXPECT_FALSE(read_posted("other=1", PayloadCarrier::form_body, PayloadShape::gitea, false).read);
    EXPECT_FALSE(read_posted("{}", PayloadCarrier::other_body, PayloadShape::gitea, false).read);
}

// An allowance of a fixed number of bytes that notes the most it ever lent at once.
struct CountedAllowance final : MemoryAllowance {
    explicit CountedAllowance(std::size_t limit) : limit(limit) {}
    bool take(std::size_t bytes) override {
        // Comparing with what is left cannot overflow as lent + bytes could; it relies on lent
        // never exceeding limit. With limit 10 and lent 8, a request for 3 is refused and changes
        // nothing.
        if (bytes > limit - lent) return false;
        lent += bytes;
        most = std::max(most, lent);
        return true;
    }
    void give_back(std::size_t bytes) override { lent -= bytes; }
    std::size_t limit, lent = 0, most = 0;
};

// A document of many tiny values takes many times its text; reading one counts all of it.
TEST(PostedPayload, ReadingCountsAgainstItsAllowance) {
    // The entries are numbers, so they add no commit messages: the cost measured is that of
    // parsing, not of a long commit list.
    std::string tiny = "{\"commits\":[";
    for (int i = 0; i < 100'000; ++i) tiny += "0,";
    tiny += "0]}";  // about 200 kB of text
    CountedAllowance generous(64 << 20);
    RequestPayload read = read_posted(tiny, PayloadCarrier::json_body, PayloadShape::github, false, &generous);
    ASSERT_TRUE(read.read && *read.read);
    EXPECT_FALSE(read.over_budget);
    // The text is 200,015 bytes, so the peak must pass 800,060.
    EXPECT_GT(generous.most, 4 * tiny.size()) << "the document and the reader's stack are counted";
    // What the payload keeps stays taken; the document is given back, but for the header of each
    // of the arena's blocks, which it gives back short.
    EXPECT_GE(generous.lent, tiny.size());
    EXPECT_LT(generous.lent, tiny.size() + 1024);

    // Twice the text, 400,030 bytes, is below the peak just measured, so the allowance runs out
    // during the reading.
    CountedAllowance tight(2 * tiny.size());
    read = read_posted(tiny, PayloadCarrier::json_body, PayloadShape::github, false, &tight);
    EXPECT_TRUE(read.over_budget);
    // Running out is reported by over_budget alone; read stays unset rather than holding an error
    // about the JSON.
    EXPECT_FALSE(read.read);
    EXPECT_LT(tight.lent, tiny.size() + 1024) << "what was read so far is given back";

    // The strict reader reads as it goes: only what it keeps is asked for.
    const std::string gitea = R"({"ref": "refs/heads/main", "commits": [{"message": "fix"}]})";
    // One byte less than the text is refused and exactly its size suffices, so the strict reader
    // may ask for no working memory on top.
    CountedAllowance none(gitea.size() - 1);
    EXPECT_TRUE(read_posted(gitea, PayloadCarrier::json_body, PayloadShape::gitea, false, &none).over_budget);
    CountedAllowance enough(gitea.size());
    read = read_posted(gitea, PayloadCarrier::json_body, PayloadShape::gitea, false, &enough);
    ASSERT_TRUE(read.read && *read.read);
    EXPECT_EQ((*read.read)->ref, "refs/heads/main");
}

}  // namespace
}  // namespace jobhook
