#include <gtest/gtest.h>

#include <string>

#include "payload/payload_reader.hpp"

namespace jobhook {
namespace {

// The commit list of a readable payload.
std::string commits_of(const std::string& json) {
    auto payload = read_push_payload(json);
    EXPECT_TRUE(payload.has_value()) << json << "\n -> " << (payload ? "" : payload.error());
    return payload ? payload->commit_list : "(unreadable)";
}

bool readable(const std::string& json) { return read_push_payload(json).has_value(); }

// A payload shaped like a real push, with every object kind and a parent repository.
const char* const kFullPayload = R"({
  "secret": "", "ref": "refs/heads/main", "before": "a1", "after": "b2",
  "compare_url": "https://git.example/x/compare/a1...b2",
  "commits": [{
    "id": "b2", "message": "fix the build\n", "url": "https://git.example/x/commit/b2",
    "author": {"name": "Ann", "email": "ann@example.org", "username": "ann"},
    "committer": {"name": "Ann", "email": "ann@example.org", "username": "ann"},
    "verification": {"verified": false, "reason": "gpg.error.not_signed_commit", "signature": "", "payload": ""},
    "timestamp": "2024-03-01T12:30:45+01:00",
    "added": ["a.txt"], "removed": [], "modified": ["b.txt", "c/d.txt"]
  }],
  "head_commit": {"id": "b2", "message": "fix the build\n", "timestamp": "2024-03-01T11:30:45Z"},
  "repository": {
    "id": 7, "name": "x", "full_name": "ann/x", "description": "", "empty": false, "private": true,
    "fork": true, "mirror": false, "size": 1024, "html_url": "https://git.example/ann/x",
    "ssh_url": "git@git.example:ann/x.git", "clone_url": "https://git.example/ann/x.git",
    "website": "", "stars_count": 0, "forks_count": 0, "watchers_count": 1, "open_issues_count": 0,
    "default_branch": "main", "archived": false, "created_at": "2020-01-01T00:00:00Z",
    "updated_at": "2024-03-01T11:30:45.123456789Z",
    "permissions": {"admin": true, "push": true, "pull": true},
    "has_issues": true, "has_wiki": true, "has_pull_requests": true,
    "ignore_whitespace_conflicts": false, "allow_merge_commits": true, "allow_rebase": true,
    "allow_rebase_explicit": true, "allow_squash_merge": true, "avatar_url": "",
    "owner": {"id": 1, "login": "ann", "full_name": "Ann", "email": "ann@example.org",
              "avatar_url": "", "language": "en-US", "is_admin": false},
    "parent": {"id": 6, "name": "x", "parent": {"id": 5, "created_at": null, "owner": null}}
  },
  "pusher": {"id": 1, "login": "ann"},
  "sender": {"id": -1, "login": "ann", "is_admin": true}
})";

TEST(PayloadReader, ReadsAFullPushPayload) {
    EXPECT_EQ(commits_of(kFullPayload), "fix the build\n");
}

TEST(PayloadReader, KeepsTheTopLevelSecret) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"secret": "s"})", "s"}, {R"({"SECRET": "s", "x": {"secret": "inner"}})", "s"},
        {R"({"secret": "a", "secret": null})", ""}, {R"({"commits": [{"id": "1"}]})", ""},
    };
    for (auto [json, secret] : cases) {
        auto payload = read_push_payload(json);
        ASSERT_TRUE(payload) << json;
        EXPECT_EQ(payload->secret, secret) << json;
    }
}

TEST(PayloadReader, CommitListFollowsTheCommitsArray) {
    EXPECT_EQ(commits_of("null"), "");
    EXPECT_EQ(commits_of("{}"), "");
    EXPECT_EQ(commits_of(R"({"commits": null})"), "");
    EXPECT_EQ(commits_of(R"({"commits": []})"), "");
    // Messages are joined with one line feed between each two.
    EXPECT_EQ(commits_of(R"({"commits": [{"message": "one\n"}, {"message": "two\n"}]})"), "one\n\ntwo\n");
    EXPECT_EQ(commits_of(R"({"commits": [{"message": "a", "id": "1"}, {"message": ""}, {"message": "b"}]})"),
              "a\n\nb");
    // A commit without a message, or with a null one, gives an empty message; a null entry has no
    // commit object and gives none.
    EXPECT_EQ(commits_of(R"({"commits": [{}, {"message": null}, null, {"message": "x"}]})"), "\n\nx");
    EXPECT_EQ(commits_of(R"({"commits": [null, {"message": "x"}, null]})"), "x");
    // The head commit is not part of the list.
    EXPECT_EQ(commits_of(R"({"head_commit": {"message": "h"}})"), "");
    // Of a repeated key the last one counts.
    EXPECT_EQ(commits_of(R"({"commits": [{"message": "a"}], "commits": [{"message": "b"}]})"), "b");
    EXPECT_EQ(commits_of(R"({"commits": [{"message": "a", "message": "b"}, {"message": "c", "message": null}]})"),
              "b\n");
}

TEST(PayloadReader, MatchesKeysBySimpleCaseFolding) {
    EXPECT_EQ(commits_of(R"({"commits": [{"Message": "a"}]})"), "a");
    EXPECT_EQ(commits_of(R"({"COMMITS": [{"MESSAGE": "b"}]})"), "b");
    EXPECT_EQ(commits_of("{\"commits\": [{\"me\xC5\xBF\xC5\xBF" "age\": \"c\"}]}"),  // U+017F long s
              "c");
    EXPECT_EQ(commits_of(R"({"commits": [{"me\u017fsage": "d"}]})"), "d");
    // U+212A KELVIN SIGN folds to "k": the key below is read as `forks_count`.
    EXPECT_FALSE(readable("{\"repository\": {\"for\xE2\x84\xAA" "s_count\": \"many\"}}"));
    EXPECT_TRUE(readable("{\"repository\": {\"for\xE2\x84\xAA" "s_count\": 3}}"));
    // Dotless i and the Turkish capital I with dot do not fold to "i".
    EXPECT_TRUE(readable("{\"repository\": {\"\xC4\xB1" "d\": \"x\", \"\xC4\xB0" "d\": \"y\"}}"));
    // Letters that differ beyond case make a different, unlisted key.
    EXPECT_TRUE(readable(R"({"commits": [{"messages": 5}]})"));
}

TEST(PayloadReader, ReplacesWhatIsNotACharacterWithUFFFD) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string json_message;  // as written between the quotes
        std::string decoded;
    } cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"\xC0\x80", fffd + fffd},             // overlong form, one replacement per byte
        {"\xED\xA0\x80", fffd + fffd + fffd},  // an encoded surrogate
        {"\xE2\x82", fffd + fffd},             // cut short at the end
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {"\\ud83d", fffd},
        {"\\ud83dx", fffd + "x"},
        {"\\ude00\\ud83d", fffd + fffd},
        {"\\ud83d\\ud83d\\ude00", fffd + "\xF0\x9F\x98\x80"},
        {"\\ud83d\\n", fffd + "\n"},
        {"\\\\ud83d", "\\ud83d"},  // an escaped backslash, no escape of a surrogate
        {"\\u00e9\\t\\\"\\/", "\xC3\xA9\t\"/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commits_of("{\"commits\": [{\"message\": \"" + c.json_message + "\"}]}"),
                  c.decoded)
            << c.json_message;
    // Outside strings nothing is rewritten, and keys are repaired as well.
    EXPECT_TRUE(readable(R"({"\ud800": 1, "x": "\udc00"})"));
}

TEST(PayloadReader, ChecksEveryListedKeyForItsType) {
    struct Case {
        const char* json;
        bool readable;
    } cases[] = {
        // the top level
        {"[]", false},
        {"\"text\"", false},
        {"1", false},
        {"true", false},
        {"", false},
        {"   ", false},
        {"{", false},
        {"{} {}", false},
        {"{} x", false},
        {" {} \n\t\r", true},
        {"{\"a\":1,}", false},
        {"{/* no comments */}", false},
        {"{\"x\": tru}", false},
        // texts, booleans and lists
        {R"({"ref": 1})", false},
        {R"({"ref": null})", true},
        {R"({"ref": ["a"]})", false},
        {R"({"commits": [{"message": 5}]})", false},
        {R"({"commits": [{"message": ["a"]}]})", false},
        {R"({"commits": {}})", false},
        {R"({"commits": [1]})", false},
        {R"({"commits": [[]]})", false},
        {R"({"commits": [{"added": ["a", null, "b"]}]})", true},
        {R"({"commits": [{"added": [1]}]})", false},
        {R"({"commits": [{"added": "a"}]})", false},
        {R"({"commits": [{"verification": {"verified": "yes"}}]})", false},
        {R"({"commits": [{"verification": {"verified": 0}}]})", false},
        {R"({"commits": [{"author": "ann"}]})", false},
        {R"({"commits": [{"author": {"name": true}}]})", false},
        {R"({"repository": {"permissions": {"pull": null}}})", true},
        {R"({"repository": {"permissions": {"pull": "true"}}})", false},
        // integers
        {R"({"pusher": {"id": 9223372036854775807}})", true},
        {R"({"pusher": {"id": -9223372036854775808}})", true},
        {R"({"pusher": {"id": 9223372036854775808}})", false},
        {R"({"pusher": {"id": -9223372036854775809}})", false},
        {R"({"pusher": {"id": 1.0}})", false},
        {R"({"pusher": {"id": 1e3}})", false},
        {R"({"pusher": {"id": -0}})", true},
        {R"({"pusher": {"id": "1"}})", false},
        {R"({"pusher": {"id": 01}})", false},
        // nested repositories
        {R"({"repository": {"parent": {"parent": {"size": 1}}}})", true},
        {R"({"repository": {"parent": {"parent": {"size": "big"}}}})", false},
        {R"({"repository": {"parent": []}})", false},
        // unlisted keys are skipped whatever they hold, at every level
        {R"({"extra": [1, {"ref": 2}, [true]], "commits": [{"extra": {"message": 1}}]})", true},
        {R"({"repository": {"owner": {"extra": null, "id": 2}}})", true},
        // timestamps, taken as written
        {R"({"commits": [{"timestamp": null}]})", true},
        {R"({"commits": [{"timestamp": ""}]})", false},
        {R"({"commits": [{"timestamp": "2024-03-01"}]})", false},
        {R"({"commits": [{"timestamp": "2024-03-01T12:30:45"}]})", false},
        {R"({"commits": [{"timestamp": "2024-03-01T12:30:45Z"}]})", true},
        {R"({"commits": [{"timestamp": "2024-03-01T12:30:45.5-07:30"}]})", true},
        {R"({"commits": [{"timestamp": "2024-03-01T12:30:45\u005A"}]})", false},
        {R"({"commits": [{"timestamp": "\u0032024-03-01T12:30:45Z"}]})", false},
        {R"({"commits": [{"timestamp": "2024-03-01 12:30:45Z"}]})", false},
        {R"({"commits": [{"timestamp": 1709296245}]})", false},
        {R"({"repository": {"created_at": "2024-02-30T00:00:00Z"}})", false},
        {R"({"repository": {"created_at": "2024-02-29T23:59:59Z"}})", true},
        {R"({"repository": {"created_at": "2023-02-29T00:00:00Z"}})", false},
        {R"({"repository": {"created_at": "2024-01-01T24:00:00Z"}})", false},
        {R"({"repository": {"updated_at": "2024-01-01T00:00:00.Z"}})", false},
        {R"({"repository": {"updated_at": "2024-01-01T00:00:00+0100"}})", false},
        {R"({"repository": {"updated_at": "2024-01-01t00:00:00z"}})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(readable(c.json), c.readable) << c.json;
}

TEST(PayloadReader, DescribesTheFault) {
    auto error_of = [](const std::string& json) {
        auto payload = read_push_payload(json);
        return payload ? std::string("(readable)") : payload.error();
    };
    EXPECT_EQ(error_of(R"({"commits": [{}, {"message": 5}]})"),
              "commits[1].message: expected string, got number");
    EXPECT_EQ(error_of("[]"), "expected an object at the top level, got array");
    EXPECT_EQ(error_of(R"({"repository": {"parent": {"owner": {"id": "x"}}}})"),
              "repository.parent.owner.id: expected integer, got string");
    EXPECT_EQ(error_of("{} x"), "unexpected data after the top-level value at offset 3");
    EXPECT_NE(error_of("{\"a\" 1}").find("at offset 5"), std::string::npos) << error_of("{\"a\" 1}");
}

TEST(PayloadReader, NestsAtMostTenThousandDeep) {
    auto nested = [](std::size_t depth) {
        // The payload object itself is the first level; the rest sits under an unlisted key.
        return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(readable(nested(kPayloadNestingLimit)));
    EXPECT_FALSE(readable(nested(kPayloadNestingLimit + 1)));

    // The same through repository parents, the one kind that contains itself.
    auto parents = [](std::size_t depth) {
        std::string json = "{\"repository\":";
        for (std::size_t i = 2; i < depth; ++i) json += "{\"parent\":";
        json += "{\"size\":1}";
        json += std::string(depth - 2, '}');
        return json + "}";
    };
    EXPECT_TRUE(readable(parents(kPayloadNestingLimit)));
    EXPECT_FALSE(readable(parents(kPayloadNestingLimit + 1)));
}

// What the filters, the push variables and a kept run use: ref, before, after, the repository's
// full name and the pusher's login, only from the top level.
TEST(PayloadReader, KeepsThePushFieldsOfTheTopLevelOnly) {
    struct Case {
        const char* json;
        const char* fields;  // ref|before|after|repository|pusher
    };
    const Case cases[] = {
        {kFullPayload, "refs/heads/main|a1|b2|ann/x|ann"},
        {R"({"Ref": "refs/heads/main", "before": "a", "after": "b",
            "repository": {"full_name": "team/site", "owner": {"login": "team"}, "parent": {"full_name": "up/site"}},
            "pusher": {"login": "ann", "full_name": "Ann"}, "sender": {"login": "bob"}})",
         "refs/heads/main|a|b|team/site|ann"},
        {R"({"pusher": {"login": "bo"}, "sender": {"login": "cy"}, "repository": {"owner": {"login": "di"}}})", "||||bo"},
        {R"({"sender": {"login": "cy"}})", "||||"},
        {R"({"ref": "a", "ref": null, "after": "c1", "pusher": null})", "||c1||"},
        {R"({"head_commit": {"id": "x"}, "commits": [{"id": "y"}], "after": "z"})", "||z||"},
    };
    for (const Case& c : cases) {
        auto payload = read_push_payload(c.json);
        ASSERT_TRUE(payload) << c.json;
        EXPECT_EQ(payload->ref + "|" + payload->before + "|" + payload->after + "|" + payload->repository + "|" +
                      payload->pusher,
                  c.fields)
            << c.json;
    }
    auto deleted = read_push_payload(R"({"deleted": true})");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(deleted->deleted);
    // `deleted` is no key of the tables: a value of any type is skipped as before.
    auto loose = read_push_payload(R"({"deleted": "yes", "ref": null})");
    ASSERT_TRUE(loose) << loose.error();
    EXPECT_FALSE(loose->deleted);
    EXPECT_EQ(loose->ref, "");
}

}  // namespace
}  // namespace jobhook
