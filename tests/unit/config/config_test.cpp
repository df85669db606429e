/*
 * Checks decode_config against small YAML texts: which record comes out, or the exact text of the
 * error. Many tests are tables handed to expect_decodes, which compares the describe texts of the
 * decoded and the expected record, or to expect_errors, which compares the message. Settings that
 * describe does not print are checked field by field or through describe_list and describe_launch.
 * The tests share no changing state, so their order does not matter. Expected messages are whole
 * strings, so rewording one in the decoder means changing it here too.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace jobhook {
namespace {

// Flattens a record into one line, so two records can be compared as texts and a mismatch shows
// both in full. expect_decodes sees no more than what is printed here: a setting missing from this
// text, such as the TLS files, the tokens or the address lists, can differ without failing a
// table, so its test has to check it directly.
std::string describe(const Config& config) {
    std::ostringstream out;
    out << "listen[" << config.listen << "] channel[" << config.tg.channel << "] apikey["
        << config.tg.api_key << "] secret[" << config.secret << "]";
    for (const auto& [name, lines] : config.commands) {
        out << " job[" << name << "]{";
        // The brackets around a line keep an empty command line, printed as [], apart from a job
        // with no lines, printed as {}.
        for (const auto& line : lines) out << "[" << line << "]";
        out << "}";
    }
    // Durations are printed both as a length and as written, so 90s and 1m30s count as different
    // although both are 90000000000 ns.
    out << " head_timeout[" << config.limits.head_timeout.length.count() << "ns "
        << config.limits.head_timeout.text << "] head_memory_mib[" << config.limits.head_memory_mib << "]"
        << " idle_timeout[" << config.limits.idle_timeout.length.count() << "ns " << config.limits.idle_timeout.text
        << "]";
    for (const auto& [name, settings] : config.job_settings) {
        out << " settings[" << name << "]{";
        // Optional settings are printed just when set, so an unset timeout differs from any set
        // one.
        if (settings.timeout) out << "timeout " << settings.timeout->length.count() << "ns " << settings.timeout->text;
        out << " overlap " << static_cast<int>(settings.overlap);
        if (settings.reply_within) out << " reply_within " << settings.reply_within->length.count() << "ns " << settings.reply_within->text;
        out << "}";
    }
    // An unset database shows as (none), while an empty path would show as an empty text.
    out << " runs[" << config.runs.database.value_or("(none)") << " keep " << config.runs.keep << "]";
    return out.str();
}

// One row of a decoding table. expected names the fields that the YAML changes; what it leaves out
// keeps the default of Config, so a row also checks that the decoder left the other printed
// settings alone.
struct DecodeCase {
    std::string what;
    std::string yaml;
    Config expected;
};

void expect_decodes(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        auto config = decode_config(c.yaml);
        if (!config) {
            // ADD_FAILURE does not end the test, so the remaining rows still run; the continue
            // after it is needed because no record may be read from a result that holds an error.
            ADD_FAILURE() << c.what << ": unexpected error: " << config.error();
            continue;
        }
        EXPECT_EQ(describe(*config), describe(c.expected)) << c.what;
    }
}

// One row of an error table; error is the complete message, not a part to search for.
struct ErrorCase {
    std::string what;
    std::string yaml;
    std::string error;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        auto config = decode_config(c.yaml);
        if (config) {
            // Printing the decoded record shows what the faulty YAML was taken for.
            ADD_FAILURE() << c.what << ": decoded instead of failing: " << describe(*config);
            continue;
        }
        EXPECT_EQ(config.error(), c.error) << c.what;
    }
}

// Includes the line feed and the indent before the first entry. Further entries in an expected
// text therefore bring their own line feed and two spaces.
const std::string kUnmarshal = "yaml: unmarshal errors:\n  ";

// The rows without content (no text, comments, a null and an empty document) must give the
// defaults and not an error. In the full file, the empty list of idle still makes an entry: the
// job exists with no lines.
TEST(DecodeConfig, FillsTheRecords) {
    expect_decodes({
        {"full file",
         "listen: \":8080\"\n"
         "tg:\n"
         "  channel: -1001234\n"
         "  apikey: \"123:abc\"\n"
         "commands:\n"
         "  deploy:\n"
         "    - git pull\n"
         "    - make install\n"
         "  idle: []\n",
         {.listen = ":8080",
          .tg = {.channel = -1001234, .api_key = "123:abc"},
          .commands = {{"deploy", {"git pull", "make install"}}, {"idle", {}}}}},
        {"flow style",
         "{listen: 'h:1', commands: {a: [x, y]}}",
         {.listen = "h:1", .commands = {{"a", {"x", "y"}}}}},
        {"empty file", "", {}},
        {"comments only", "# nothing\n  # here\n", {}},
        {"null document", "~\n", {}},
        {"empty document", "---\n...\n", {}},
    });
    // A default string_view has a null data pointer, unlike the empty std::string of the table, so
    // this covers a text that has no buffer at all.
    auto empty_view = decode_config(std::string_view{});
    ASSERT_TRUE(empty_view) << empty_view.error();
    EXPECT_EQ(describe(*empty_view), describe(Config{}));
}

// A text field takes the characters of the scalar, whatever type YAML would give them: 8080 is not
// read as a number and 1.50 keeps its final zero. An explicit tag such as !!int changes nothing
// either. An unquoted null is different, as it leaves the default, whereas the quoted '~' among
// the ops lines stays a line of one character.
TEST(DecodeConfig, TextFieldsTakeTheScalarAsWritten) {
    expect_decodes({
        {"numbers, bools and nulls stay text",
         "listen: 8080\ntg:\n  apikey: 0x1F\ncommands:\n  ops: [true, 1.50, 2001-12-14, '~', "
         "\"\"]\n",
         {.listen = "8080",
          .tg = {.api_key = "0x1F"},
          .commands = {{"ops", {"true", "1.50", "2001-12-14", "~", ""}}}}},
        {"explicit tags do not change the text",
         "listen: !!int 8080\ntg:\n  apikey: !secret k\ncommands:\n  !!int 1: [!!bool yes]\n",
         {.listen = "8080", .tg = {.api_key = "k"}, .commands = {{"1", {"yes"}}}}},
        {"quoting, escapes and block scalars",
         "commands:\n  \"tab\\tname\": ['it''s', \"a\\x41\\u00e9\"]\n  block:\n    - |\n      echo "
         "a\n      echo b\n"
         "    - >-\n      folded\n      line\n",
         {.commands = {{"tab\tname", {"it's", "aA\xc3\xa9"}},
                       {"block", {"echo a\necho b\n", "folded line"}}}}},
        {"keys compare exactly", "Listen: x\nLISTEN: y\nlisten : z\n", {.listen = "z"}},
        {"null leaves the default",
         "listen: ~\ntg:\n  channel:\n  apikey: null\ncommands: ~\n",
         {}},
        {"a null record stays default", "tg: ~\n", {}},
        {"quoted empty text is not null",
         "listen: ''\ncommands:\n  '': [x]\n",
         {.commands = {{"", {"x"}}}}},
    });
}

// An unknown key is skipped together with all that is below it: the listen under other does not
// reach the top-level field, and the repeated a under junk is not reported, although the same
// repetition inside listen is an error in RepeatedKeys.
TEST(DecodeConfig, UnknownKeysAreIgnoredWithTheirValues) {
    expect_decodes({
        {"every level",
         "extra: [1, {a: b}]\nlisten: x\ntg:\n  channel: 1\n  chat: [bad]\n  apikey: k\n"
         "other:\n  listen: not-this\n",
         {.listen = "x", .tg = {.channel = 1, .api_key = "k"}}},
        {"even with repeated keys inside", "junk: {a: 1, a: 2}\nlisten: x\n", {.listen = "x"}},
    });
}

// Fractions are cut toward zero, so -100.5 gives -100 where rounding down would give -101. The
// smallest 64-bit value must come through exactly: its magnitude is one more than the largest
// positive value, so reading the digits as a signed number and negating afterwards would overflow.
TEST(DecodeConfig, ChannelTakesIntegersAndCutsFloats) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"12", 12},         {"12.9", 12},
        {"-100.5", -100},   {"0x10", 16},
        {"0o17", 15},       {"+5", 5},
        {"1e3", 1000},      {"!!int 12", 12},
        {"!!float 7.5", 7}, {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [text, channel] : cases) {
        auto config = decode_config("tg:\n  channel: " + text + "\n");
        // Ends the whole test, not just this row, because the line after it reads the record.
        ASSERT_TRUE(config) << text << ": " << config.error();
        EXPECT_EQ(config->tg.channel, channel) << text;
    }
}

// A null means different things by place. As a job's value it gives a job with no lines, as a list
// item it vanishes, so [a, ~, null, b] becomes two lines, and as a name it drops the entry. The
// three null names must not be reported as repeated keys either, nor the mapping under the last
// one as a wrong type.
TEST(DecodeConfig, NullsInJobs) {
    expect_decodes({
        {"a null job has no lines; null items are dropped",
         "commands:\n  idle:\n  quiet: ~\n  some: [a, ~, null, b]\n",
         {.commands = {{"idle", {}}, {"quiet", {}}, {"some", {"a", "b"}}}}},
        {"a null job name is dropped, its value unread",
         "commands:\n  ~: [a]\n  ? \n  : [b]\n  null: {bad: [x]}\n  ok: [c]\n",
         {.commands = {{"ok", {"c"}}}}},
    });
}

// Parsing has to stop at the end of the first document. In two rows the text after that point is
// broken YAML, and reading ahead into it would turn a good configuration into an error.
TEST(DecodeConfig, ReadsOnlyTheFirstDocument) {
    expect_decodes({
        {"second document ignored", "listen: a\n---\nlisten: b\n", {.listen = "a"}},
        {"broken second document never parsed", "listen: a\n---\n[: {\n", {.listen = "a"}},
        {"after an explicit end", "listen: a\n...\n\t@@ :\n", {.listen = "a"}},
        {"directives before the document", "%YAML 1.1\n---\nlisten: a\n", {.listen = "a"}},
    });
}

// A key written in the mapping itself wins over a merged one, so listen ends as :2 while tg still
// comes from base. Among the mappings of a merge list the earliest one that has the key wins:
// listen is taken from one, and tg from two because one has none.
TEST(DecodeConfig, AnchorsAliasesAndMergeKeys) {
    // In the row with merges of merges, x arrives twice: as 1 through b, which merges a, and as 9
    // from the inline mapping. b stands first in the list, so 1 stays. A mapping reached by
    // several routes, as a is in the row after it, must not count as a repeated key or as a cycle.
    expect_decodes({
        {"aliases to scalars and lists",
         "defs:\n  host: &host 'h:1'\n  steps: &steps [make, make install]\n"
         "listen: *host\ncommands:\n  a: *steps\n  b: *steps\n  c: [*host]\n",
         {.listen = "h:1",
          .commands = {{"a", {"make", "make install"}},
                       {"b", {"make", "make install"}},
                       {"c", {"h:1"}}}}},
        {"an alias as a key", "k: &k listen\n*k : ':9'\n", {.listen = ":9"}},
        {"explicit keys override merged ones, wherever the merge key stands",
         "base: &base\n  listen: ':1'\n  tg: {channel: 5, apikey: a}\n<<: *base\nlisten: ':2'\n",
         {.listen = ":2", .tg = {.channel = 5, .api_key = "a"}}},
        {"in a merge list the first mapping wins",
         "one: &one {listen: first}\ntwo: &two {listen: second, tg: {channel: 2}}\n<<: [*one, "
         "*two]\n",
         {.listen = "first", .tg = {.channel = 2}}},
        {"merged jobs, an explicit job of the same name is no repeated key",
         "common: &common\n  build: [make]\n  test: [make test]\ncommands:\n  <<: *common\n"
         "  build: [ninja]\n  deploy: [./deploy]\n",
         {.commands = {{"build", {"ninja"}}, {"deploy", {"./deploy"}}, {"test", {"make test"}}}}},
        {"merges of merges, inline mappings",
         "a: &a {x: [1]}\nb: &b {<<: *a, y: [2]}\ncommands:\n  <<: [*b, {z: [3], x: [9]}]\n",
         {.commands = {{"x", {"1"}}, {"y", {"2"}}, {"z", {"3"}}}}},
        {"the same mapping merged twice",
         "a: &a {x: [1]}\nb: &b {<<: *a}\ncommands: {<<: [*a, *b, *a]}\n",
         {.commands = {{"x", {"1"}}}}},
        {"a quoted << is a plain key", "'<<': {listen: x}\n", {}},
        {"a later anchor of the same name takes over",
         "a: &x one\nb: &x two\nlisten: *x\n",
         {.listen = "two"}},
    });
}

// The unquoted number arrives as its five characters, and a null gives the empty text.
TEST(DecodeConfig, SecretIsAText) {
    auto decoded = decode_config("secret: 12345\n");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->secret, "12345");
    decoded = decode_config("secret: ~\n");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->secret, "");
}

// The two paths belong together, and an empty path counts as a missing one: the row with the
// certificate has a key entry, but with empty text, and is still refused. The pairing errors name
// the setting by its path and carry no line, in contrast to the type error in the last row.
TEST(DecodeConfig, TlsTakesBothFilesOrNeither) {
    auto decoded = decode_config("tls:\n  certificate: /etc/jobhook/cert.pem\n  key: /etc/jobhook/key.pem\n");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->tls.certificate, "/etc/jobhook/cert.pem");
    EXPECT_EQ(decoded->tls.key, "/etc/jobhook/key.pem");
    EXPECT_TRUE(decoded->tls.enabled());
    decoded = decode_config("tls: ~\n");
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->tls.enabled());
    expect_errors({
        {"key alone", "tls:\n  key: /k.pem\n", "tls.key: needs tls.certificate"},
        {"certificate alone", "tls:\n  certificate: /c.pem\n  key: \"\"\n", "tls.certificate: needs tls.key"},
        {"not a mapping", "tls: [a]\n", kUnmarshal + "line 1: cannot unmarshal !!seq into types.TLS"},
    });
}

// Type faults do not stop decoding; they are collected and reported together. The value shown is
// limited to ten bytes: abcdefghij appears whole, while abcdefghijk becomes its first seven bytes
// and three dots, which is ten again. Lists and mappings show their tag but no value.
TEST(DecodeConfig, WrongTypesAreCollectedInOrder) {
    // The line in a message is where the offending value starts, not where its key stands, so a
    // list written below channel counts from its first item. For an alias it is the line of the
    // anchored value. 9223372036854775808 is one above the largest signed 64-bit integer, so YAML
    // still calls it an int but the field cannot take it.
    expect_errors({
        {"secret list", "secret: [a]\n", kUnmarshal + "line 1: cannot unmarshal !!seq into string"},
        {"quoted channel", "tg:\n  channel: \"12\"\n",
         kUnmarshal + "line 2: cannot unmarshal !!str `12` into int64"},
        {"ten bytes shown whole", "tg: {channel: abcdefghij}\n",
         kUnmarshal + "line 1: cannot unmarshal !!str `abcdefghij` into int64"},
        {"eleven bytes cut to seven", "tg: {channel: abcdefghijk}\n",
         kUnmarshal + "line 1: cannot unmarshal !!str `abcdefg...` into int64"},
        {"channel bool", "tg:\n  channel: true\n",
         kUnmarshal + "line 2: cannot unmarshal !!bool `true` into int64"},
        {"channel timestamp", "tg: {channel: 2001-12-14}\n",
         kUnmarshal + "line 1: cannot unmarshal !!timestamp `2001-12-14` into int64"},
        {"channel out of range", "tg:\n\n  channel: 9223372036854775808\n",
         kUnmarshal + "line 3: cannot unmarshal !!int `9223372...` into int64"},
        {"channel infinite", "tg: {channel: -.inf}\n",
         kUnmarshal + "line 1: cannot unmarshal !!float `-.inf` into int64"},
        {"channel float too large", "tg: {channel: 1e19}\n",
         kUnmarshal + "line 1: cannot unmarshal !!float `1e19` into int64"},
        {"channel with an explicit !!str", "tg: {channel: !!str 5}\n",
         kUnmarshal + "line 1: cannot unmarshal !!str `5` into int64"},
        {"channel with a custom tag", "tg: {channel: !chat 5}\n",
         kUnmarshal + "line 1: cannot unmarshal !chat `5` into int64"},
        {"channel list", "tg:\n  channel:\n    - 1\n",
         kUnmarshal + "line 3: cannot unmarshal !!seq into int64"},
        {"channel mapping", "tg: {channel: {a: 1}}\n",
         kUnmarshal + "line 1: cannot unmarshal !!map into int64"},
        {"top level scalar", "hello\n",
         kUnmarshal + "line 1: cannot unmarshal !!str `hello` into types.Config"},
        {"top level list", "\n- a\n",
         kUnmarshal + "line 2: cannot unmarshal !!seq into types.Config"},
        {"tg scalar", "tg: 5\n", kUnmarshal + "line 1: cannot unmarshal !!int `5` into types.Tg"},
        {"commands list", "commands:\n  - a\n",
         kUnmarshal + "line 2: cannot unmarshal !!seq into types.Commands"},
        {"job scalar", "commands:\n  deploy: make\n",
         kUnmarshal + "line 2: cannot unmarshal !!str `make` into types.CommandsArray"},
        {"job mapping", "commands:\n  deploy:\n    a: b\n",
         kUnmarshal + "line 3: cannot unmarshal !!map into types.CommandsArray"},
        {"listen list", "listen: [a]\n", kUnmarshal + "line 1: cannot unmarshal !!seq into string"},
        {"tagged list shows no value", "listen: !hosts [a]\n",
         kUnmarshal + "line 1: cannot unmarshal !hosts into string"},
        {"apikey mapping", "tg:\n  apikey: {a: b}\n",
         kUnmarshal + "line 2: cannot unmarshal !!map into string"},
        {"job name list", "commands:\n  ? [a]\n  : [b]\n",
         kUnmarshal + "line 2: cannot unmarshal !!seq into string"},
        {"alias errors name the anchored node's line", "x: &x [a]\ntg:\n  apikey: *x\n",
         kUnmarshal + "line 1: cannot unmarshal !!seq into string"},
        {"several, in document order",
         "listen: [a]\ntg:\n  channel: x\ncommands:\n  deploy: make\n  ok: [a, [b], {c: d}, e]\n",
         kUnmarshal + "line 1: cannot unmarshal !!seq into string\n"
                      "  line 3: cannot unmarshal !!str `x` into int64\n"
                      "  line 5: cannot unmarshal !!str `make` into types.CommandsArray\n"
                      "  line 6: cannot unmarshal !!seq into string\n"
                      "  line 6: cannot unmarshal !!map into string"},
    });
}

TEST(DecodeConfig, RepeatedKeys) {
    // A mapping with a repeat is skipped as a whole: under tg the bad channel produces no entry of
    // its own, but the wrong listen after it does. Keys compare after unquoting, so a plain and a
    // quoted deploy collide. A repeat inside a merged mapping is reported at that mapping, not at
    // the merge key.
    expect_errors({
        {"top level", "listen: a\nlisten: b\n",
         kUnmarshal + "line 2: mapping key \"listen\" already defined at line 1"},
        {"quoted and plain are the same key", "commands:\n  deploy: [a]\n  \"deploy\": [b]\n",
         kUnmarshal + "line 3: mapping key \"deploy\" already defined at line 2"},
        {"three times: every pair", "commands:\n  a: [x]\n  a: [y]\n  b: [z]\n  a: [w]\n",
         kUnmarshal + "line 3: mapping key \"a\" already defined at line 2\n"
                      "  line 5: mapping key \"a\" already defined at line 2\n"
                      "  line 5: mapping key \"a\" already defined at line 3"},
        {"the mapping is not decoded at all",
         "tg:\n  channel: bad\n  apikey: k\n  apikey: k\nlisten: [x]\n",
         kUnmarshal + "line 4: mapping key \"apikey\" already defined at line 3\n"
                      "  line 5: cannot unmarshal !!seq into string"},
        {"inside a value meant for text", "listen: {a: 1, a: 2}\n",
         kUnmarshal + "line 1: mapping key \"a\" already defined at line 1"},
        {"escaped in the message",
         "commands:\n  \"a\\\"b\\\\c\\n\\x01\\t\": [x]\n  \"a\\\"b\\\\c\\n\\x01\\t\": [y]\n",
         kUnmarshal + "line 3: mapping key \"a\\\"b\\\\c\\n\\x01\\t\" already defined at line 2"},
        {"two merge keys", "a: &a {listen: x}\n<<: *a\n<<: *a\n",
         kUnmarshal + "line 3: mapping key \"<<\" already defined at line 2"},
        {"in a merged mapping", "a: &a {listen: x, listen: y}\n<<: *a\n",
         kUnmarshal + "line 1: mapping key \"listen\" already defined at line 1"},
    });
}

// These faults are not collected like wrong types. One of them ends decoding and its message
// replaces the rest, so in the first row the list given for listen goes unreported.
TEST(DecodeConfig, MergeAndAliasFaultsStopDecoding) {
    // In the row with the unknown anchor, a is no setting and its value would be ignored, yet the
    // alias inside it still has to resolve. The last row closes a loop in two steps, t merging u
    // and u merging t, and the anchor named is the outer one, t.
    expect_errors({
        {"merge of a scalar", "listen: [x]\n<<: 5\n",
         "yaml: map merge requires map or sequence of maps as the value"},
        {"merge of an alias to a list", "a: &a [x]\n<<: *a\n",
         "yaml: map merge requires map or sequence of maps as the value"},
        {"a list item that is no mapping", "a: &a {listen: x}\n<<: [*a, [b]]\n",
         "yaml: map merge requires map or sequence of maps as the value"},
        {"a mapping merging itself", "commands: &c\n  a: [x]\n  <<: *c\n",
         "yaml: anchor 'c' value contains itself"},
        {"an alias to an unknown anchor", "a: &a {<<: *b}\n",
         "yaml: unknown anchor 'b' referenced"},
        {"a cycle through nesting", "tg: &t\n  x: &u {<<: *t}\n  <<: *u\n",
         "yaml: anchor 't' value contains itself"},
    });
}

// A syntax error outranks type faults even when it stands after them: the row with a wrong listen,
// a wrong channel and a syntax error below both reports the syntax error alone.
TEST(DecodeConfig, SyntaxErrorsCarryLibyamlsProblemAndLine) {
    // The line is not necessarily where the parser ran out of text: the unclosed quote swallows
    // everything to the end but is reported on the line that opened it. The last two rows fail on
    // the bytes themselves, and their messages have no line.
    expect_errors({
        {"mapping value on the first line", "a: b: c\n",
         "yaml: line 1: mapping values are not allowed in this context"},
        {"character that starts no token", "listen: x\n@bad\n",
         "yaml: line 2: found character that cannot start any token"},
        {"bad indentation", "commands:\n  deploy:\n    - a\n   - b\n",
         "yaml: line 4: did not find expected key"},
        {"key without colon: the key's line", "a: 1\nb: 2\nc 2\nd: 3\n",
         "yaml: line 3: could not find expected ':'"},
        {"unclosed quote: where it opened", "listen: \"abc\n\n\n",
         "yaml: line 1: found unexpected end of stream"},
        {"stops before any decode error", "listen: [a]\ntg: {channel: x}\nb: c: d\n",
         "yaml: line 3: mapping values are not allowed in this context"},
        {"reader errors have no line", "listen: a\x01\n",
         "yaml: control characters are not allowed"},
        {"bad UTF-8", "listen: \xff\n", "yaml: invalid leading UTF-8 octet"},
    });
}

TEST(DecodeConfig, NumbersMayGroupTheirDigitsWithUnderscores) {
    const std::vector<std::pair<std::string, std::int64_t>> channels = {
        {"1_000", 1000}, {"-1_0", -10},  {"0b1_01", 5},     {"0b101", 5},
        {"0x_1F", 31},   {"10_", 10},    {"1_0.5", 10},     {"0o1_7", 15},
        {"+1__2", 12},   {"1_0e1", 100}, {"!!int 2_0", 20},
    };
    for (const auto& [text, channel] : channels) {
        auto config = decode_config("tg:\n  channel: " + text + "\n");
        ASSERT_TRUE(config) << text << ": " << config.error();
        EXPECT_EQ(config->tg.channel, channel) << text;
    }
    // Grouping matters to number fields; a text field, a job name or a command line keeps its
    // underscores.
    expect_decodes({
        {"text fields keep the text as written",
         "listen: 1_000\ntg: {apikey: 0x_1F}\ncommands:\n  1_0: [_10, 1_0.5]\n",
         {.listen = "1_000", .tg = {.api_key = "0x_1F"}, .commands = {{"1_0", {"_10", "1_0.5"}}}}},
    });
    // Messages show the number as written, underscores included. A leading underscore makes the
    // scalar a string, so _10 is refused for channel although 10_ is taken.
    expect_errors({
        {"an int where a mapping is wanted", "commands: 1_000\n",
         kUnmarshal + "line 1: cannot unmarshal !!int `1_000` into types.Commands"},
        {"a float where a list is wanted", "commands:\n  a: 1_0.5\n",
         kUnmarshal + "line 2: cannot unmarshal !!float `1_0.5` into types.CommandsArray"},
        {"a leading underscore is text", "tg: {channel: _10}\n",
         kUnmarshal + "line 1: cannot unmarshal !!str `_10` into int64"},
        {"underscores alone are no number", "tg: {channel: 1_x}\n",
         kUnmarshal + "line 1: cannot unmarshal !!str `1_x` into int64"},
    });
}

// A value tagged !!binary is decoded for text fields, job names and command lines alike, and line
// breaks within the base64 are skipped. Decoding happens on use: the invalid value under the
// unknown key other raises nothing.
TEST(DecodeConfig, BinaryValuesAreTheBytesOfTheirBase64) {
    expect_decodes({
        {"text fields and keys",
         "listen: !!binary MTI3LjAuMC4xOjgwODA=\ncommands:\n  !!binary ZGVwbG95: [!!binary L2Jpbi90cnVl]\n",
         {.listen = "127.0.0.1:8080", .commands = {{"deploy", {"/bin/true"}}}}},
        {"wrapped over lines, in a block or plain",
         "listen: !!binary |\n  MTI3LjAu\n  MC4xOjgw\n  ODA=\nsecret: !!binary\n  c2Vj\n  cmV0\n",
         {.listen = "127.0.0.1:8080", .secret = "secret"}},
        {"empty", "listen: !!binary ''\n", {}},
        {"through an alias", "x: &x !!binary eA==\nlisten: *x\n", {.listen = "x"}},
        {"an ignored key is not read", "other: !!binary '***'\nlisten: a\n", {.listen = "a"}},
    });
    // Invalid base64 has this one message, without a line or a key, and it ends decoding as the
    // merge faults do.
    const std::string kInvalid = "yaml: !!binary value contains invalid base64 data";
    // A !!binary value does not turn into a number, a mapping or a list; the message quotes the
    // base64 as written, under the usual ten-byte limit. Invalid data outranks type faults, both
    // on the same value and on an earlier one such as the list given for listen. Base64 comes in
    // groups of four characters, so MTI lacks one, and a single character before the padding holds
    // six bits, less than a byte.
    expect_errors({
        {"a number wanted", "tg:\n  channel: !!binary MTI=\n",
         kUnmarshal + "line 2: cannot unmarshal !!binary `MTI=` into int64"},
        {"a long value is cut like any", "commands: !!binary ZGVwbG95OiBbYV0=\n",
         kUnmarshal + "line 1: cannot unmarshal !!binary `ZGVwbG9...` into types.Commands"},
        {"a list wanted", "commands:\n  a: !!binary YQ==\n",
         kUnmarshal + "line 2: cannot unmarshal !!binary `YQ==` into types.CommandsArray"},
        {"bad character", "listen: !!binary 'MT*='\n", kInvalid},
        {"missing padding", "listen: !!binary MTI\n", kInvalid},
        {"too much padding", "listen: !!binary M===\n", kInvalid},
        {"padding inside", "listen: !!binary MQ==MQ==\n", kInvalid},
        {"invalid where a number is wanted", "tg: {channel: !!binary '%'}\n", kInvalid},
        {"invalid stops before unmarshal errors", "listen: [a]\nsecret: !!binary x\n", kInvalid},
    });
}

// The defaults are compared with fixed values here because the tables cannot do it: there both
// sides start from a default Config, so a changed default would go unnoticed.
TEST(DecodeConfig, Limits) {
    Config defaults;
    EXPECT_EQ(defaults.limits.head_timeout.length, std::chrono::seconds(60));
    EXPECT_EQ(defaults.limits.head_timeout.text, "60s");
    EXPECT_EQ(defaults.limits.head_memory_mib, 256);
    EXPECT_EQ(defaults.limits.idle_timeout.length, std::chrono::minutes(2));
    EXPECT_EQ(defaults.limits.idle_timeout.text, "2m");
    // 1.5s is expected as 1500 ms together with its text as written. Naming one limit leaves the
    // others at their defaults.
    expect_decodes({
        {"the idle timeout", "limits:\n  idle_timeout: 30s\n",
         {.limits = {.idle_timeout = {std::chrono::seconds(30), "30s"}}}},
        {"both set", "limits:\n  head_timeout: 1.5s\n  head_memory_mib: 8\n",
         {.limits = {.head_timeout = {std::chrono::milliseconds(1500), "1.5s"}, .head_memory_mib = 8}}},
        {"nulls and unknown keys keep the defaults",
         "limits:\n  head_timeout: ~\n  head_memory_mib:\n  other: [x]\n", {}},
        {"a null record", "limits: ~\n", {}},
        {"one of them", "limits: {head_timeout: 2m}\n",
         {.limits = {.head_timeout = {std::chrono::minutes(2), "2m"}}}},
    });
    // Values of the right type but out of range are reported by the path of the setting, without a
    // line; a wrong type gives the usual unmarshal entry. 0.5 MiB belongs to the first kind: it is
    // refused by the bound of 1, not for being a float. 0s is refused as a duration, in line with
    // parse_duration, which gives no value for a zero total.
    expect_errors({
        {"not a duration", "limits:\n  head_timeout: soon\n", "limits.head_timeout: invalid duration \"soon\""},
        {"idle timeout not a duration", "limits:\n  idle_timeout: never\n",
         "limits.idle_timeout: invalid duration \"never\""},
        {"idle timeout zero", "limits:\n  idle_timeout: 0s\n", "limits.idle_timeout: invalid duration \"0s\""},
        {"zero memory", "limits:\n  head_memory_mib: 0\n", "limits.head_memory_mib: must be at least 1"},
        {"negative memory", "limits: {head_memory_mib: -4}\n", "limits.head_memory_mib: must be at least 1"},
        {"a fraction of a MiB", "limits: {head_memory_mib: 0.5}\n", "limits.head_memory_mib: must be at least 1"},
        {"memory as text", "limits: {head_memory_mib: lots}\n",
         kUnmarshal + "line 1: cannot unmarshal !!str `lots` into int64"},
        {"timeout as a list", "limits:\n  head_timeout: [1s]\n",
         kUnmarshal + "line 2: cannot unmarshal !!seq into types.Duration"},
        {"limits as a list", "limits: [1]\n", kUnmarshal + "line 1: cannot unmarshal !!seq into types.Limits"},
    });
}

// keep has to be a whole number: 2.0 is taken as 2, while 1.5 is a wrong type and is not cut to 1,
// unlike channel, where 12.9 becomes 12. Its lower bound is 1; 0 and -3 have the right type and so
// get the message with the path.
TEST(DecodeConfig, Runs) {
    EXPECT_EQ(Config{}.runs.keep, 1000);
    EXPECT_FALSE(Config{}.runs.database);
    expect_decodes({
        {"both set", "runs:\n  database: /var/lib/jobhook/runs.sqlite\n  keep: 20\n",
         {.runs = {.database = "/var/lib/jobhook/runs.sqlite", .keep = 20}}},
        {"keep alone keeps nothing", "runs: {keep: 5}\n", {.runs = {.keep = 5}}},
        {"nulls keep the defaults", "runs: {database: ~, keep: ~, other: 1}\n", {}},
        {"a null record", "runs: ~\n", {}},
        {"one run is enough", "runs: {database: r.sqlite, keep: 1}\n", {.runs = {.database = "r.sqlite", .keep = 1}}},
        {"a whole float", "runs: {keep: 2.0}\n", {.runs = {.keep = 2}}},
    });
    expect_errors({
        {"no runs kept", "runs: {keep: 0}\n", "runs.keep: must be at least 1"},
        {"negative", "runs: {keep: -3}\n", "runs.keep: must be at least 1"},
        {"keep as text", "runs: {keep: all}\n", kUnmarshal + "line 1: cannot unmarshal !!str `all` into int64"},
        {"keep with a fraction", "runs: {keep: 1.5}\n", kUnmarshal + "line 1: cannot unmarshal !!float `1.5` into int64"},
        {"database as a list", "runs:\n  database: [a]\n", kUnmarshal + "line 2: cannot unmarshal !!seq into string"},
        {"runs as a list", "runs: [a]\n", kUnmarshal + "line 1: cannot unmarshal !!seq into types.Runs"},
    });
}

// A Bearer value loses the white space at its ends on the way, so such a token could never match.
TEST(DecodeConfig, RunsTokenWithWhiteSpaceAtAnEnd) {
    // The message names the setting but not its value, so the token itself does not end up in the
    // start-up log.
    const std::string refused = "runs.token: must not begin or end with white space";
    expect_errors({
        {"a space before", "runs: {token: ' s3cret'}\n", refused},
        {"a tab after", "runs: {token: \"s3cret\\t\"}\n", refused},
        {"a line feed after", "runs: {token: \"s3cret\\n\"}\n", refused},
        {"only a space", "runs: {token: ' '}\n", refused},
    });
    // White space inside a token is allowed, and the empty token passes too: the rule looks at the
    // two ends.
    for (const char* yaml : {"runs: {token: 's3 cret'}\n", "runs: {token: ''}\n", "runs: {token: s3cret}\n"}) {
        auto config = decode_config(yaml);
        ASSERT_TRUE(config) << yaml << config.error();
    }
    // The loop above has already shown that this text decodes, so the result can be read directly.
    EXPECT_EQ(decode_config("runs: {token: 's3 cret'}\n")->runs.token, "s3 cret");
}

TEST(DecodeConfig, OperatorToken) {
    // The two tokens must be different texts; otherwise whoever holds the read token would hold
    // the operator's as well.
    expect_errors({
        {"white space", "runs: {operator_token: 'op '}\n", "runs.operator_token: must not begin or end with white space"},
        {"the read token", "runs: {token: same, operator_token: same}\n",
         "runs.operator_token: must differ from runs.token"},
    });
    auto config = decode_config("runs: {token: read, operator_token: act}\n");
    ASSERT_TRUE(config) << config.error();
    // String literals are lvalues, so std::tie can hold references to them; the comparison then
    // sets each token against its literal, in order.
    EXPECT_EQ(std::tie(config->runs.token, config->runs.operator_token), std::tie("read", "act"));
    // The rule that the two must differ does not require a read token to exist.
    ASSERT_TRUE(decode_config("runs: {operator_token: act}\n")) << "without a read token";
}

TEST(DecodeConfig, ReplyWithin) {
    // The job's other settings stay at their defaults, so the row also shows that reply_within
    // alone sets no timeout and leaves overlap as it was.
    JobSettings expected{.reply_within = Duration{std::chrono::seconds(4), "4s"}};
    expect_decodes({
        {"a job that answers early", "commands: {deploy: [a]}\njob_settings: {deploy: {reply_within: 4s}}\n",
         {.commands = {{"deploy", {"a"}}}, .job_settings = {{"deploy", expected}}}},
    });
    // Zero is well formed as a length but not accepted as one, so it gets the same message as a
    // word that is no duration.
    expect_errors({
        {"not a duration", "commands: {deploy: [a]}\njob_settings: {deploy: {reply_within: soon}}\n",
         "job_settings.deploy.reply_within: invalid duration \"soon\""},
        {"zero is no duration", "commands: {deploy: [a]}\njob_settings: {deploy: {reply_within: 0s}}\n",
         "job_settings.deploy.reply_within: invalid duration \"0s\""},
    });
}

TEST(DecodeConfig, JobSettings) {
    using std::chrono::minutes;
    using std::chrono::seconds;
    // The expected settings are given by position, timeout first and overlap second, so these rows
    // depend on the order in which JobSettings declares its members; std::nullopt holds the place
    // of an unset timeout. An entry with nothing set is still an entry, as a and b show. 1h30m
    // must come out as 90 minutes with its text kept. In the merged row the timeout comes from
    // base, while the job's own overlap replaces the merged queue.
    expect_decodes({
        {"timeout and overlap per job",
         "commands:\n  deploy: [a, b]\n  docs: [c]\n  web/build: [d]\n"
         "job_settings:\n  deploy:\n    timeout: 10m\n    overlap: coalesce\n  docs:\n    overlap: queue\n"
         "  web/build: {timeout: 1h30m, overlap: allow}\n",
         {.commands = {{"deploy", {"a", "b"}}, {"docs", {"c"}}, {"web/build", {"d"}}},
          .job_settings = {{"deploy", {Duration{minutes(10), "10m"}, Overlap::coalesce}},
                           {"docs", {std::nullopt, Overlap::queue}},
                           {"web/build", {Duration{minutes(90), "1h30m"}, Overlap::allow}}}}},
        {"nulls keep the defaults, unknown keys are ignored",
         "job_settings:\n  a: ~\n  b: {timeout: ~, overlap: null, retries: 3}\ncommands: {a: [x], b: [y]}\n",
         {.commands = {{"a", {"x"}}, {"b", {"y"}}}, .job_settings = {{"a", {}}, {"b", {}}}}},
        {"a null job_settings", "job_settings: ~\ncommands: {a: [x]}\n", {.commands = {{"a", {"x"}}}}},
        {"merged settings",
         "base: &base {timeout: 90s, overlap: queue}\ncommands: {a: [x]}\n"
         "job_settings:\n  a: {<<: *base, overlap: coalesce}\n",
         {.commands = {{"a", {"x"}}}, .job_settings = {{"a", {Duration{seconds(90), "90s"}, Overlap::coalesce}}}}},
        {"a job with no lines may have settings", "commands: {idle: ~}\njob_settings: {idle: {overlap: queue}}\n",
         {.commands = {{"idle", {}}}, .job_settings = {{"idle", {std::nullopt, Overlap::queue}}}}},
    });
}

// Faults are ranked. Wrong types and repeated keys come first and are listed together; without
// them a single fault is reported, the earliest in the file. In the row about a job's own faults,
// the overlap of b stands before its timeout and before the unknown zz, so it alone is named.
TEST(DecodeConfig, JobSettingErrors) {
    // Whether a job exists can be judged only once the whole file is read, since commands may
    // follow job_settings. A name such as web.build is quoted in the path, where its dot would
    // otherwise look like a step down to another key; the empty name and one with a line feed are
    // quoted as well, the latter with its line feed escaped.
    expect_errors({
        {"no such job", "commands: {deploy: [a]}\njob_settings:\n  deplyo: {timeout: 1s}\n",
         "job_settings: no job named \"deplyo\""},
        {"the name is quoted and escaped", "job_settings: {\"a\\\"b\\n\": ~}\n",
         "job_settings: no job named \"a\\\"b\\n\""},
        {"no such job, though commands come later", "job_settings: {b: ~}\ncommands: {a: [x]}\n",
         "job_settings: no job named \"b\""},
        {"invalid duration", "commands: {deploy: [a]}\njob_settings:\n  deploy:\n    timeout: 10 minutes\n",
         "job_settings.deploy.timeout: invalid duration \"10 minutes\""},
        {"a number is no duration", "commands: {deploy: [a]}\njob_settings: {deploy: {timeout: 10}}\n",
         "job_settings.deploy.timeout: invalid duration \"10\""},
        {"unknown overlap", "commands: {deploy: [a]}\njob_settings:\n  deploy:\n    overlap: sometimes\n",
         "job_settings.deploy.overlap: \"sometimes\" is not one of allow, queue, coalesce"},
        {"overlap compares exactly", "commands: {deploy: [a]}\njob_settings: {deploy: {overlap: Queue}}\n",
         "job_settings.deploy.overlap: \"Queue\" is not one of allow, queue, coalesce"},
        {"odd names are quoted in the path",
         "commands: {'web.build': [a], '': [b], 'a b': [c]}\n"
         "job_settings: {'web.build': {timeout: x}}\n",
         "job_settings.\"web.build\".timeout: invalid duration \"x\""},
        {"the empty name", "commands: {'': [b]}\njob_settings: {'': {overlap: x}}\n",
         "job_settings.\"\".overlap: \"x\" is not one of allow, queue, coalesce"},
        {"a control character cannot break the line",
         "commands: {\"a\\nb\": [b]}\njob_settings: {\"a\\nb\": {timeout: \"1\\n\"}}\n",
         "job_settings.\"a\\nb\".timeout: invalid duration \"1\\n\""},
        {"the first fault in the file wins",
         "commands: {a: [x], b: [y]}\nlimits: {head_memory_mib: 0}\n"
         "job_settings:\n  b: {overlap: never, timeout: soon}\n  zz: ~\n  a: {timeout: later}\n",
         "limits.head_memory_mib: must be at least 1"},
        {"a job's own faults in order",
         "commands: {a: [x], b: [y]}\njob_settings:\n  b: {overlap: never, timeout: soon}\n  zz: ~\n",
         "job_settings.b.overlap: \"never\" is not one of allow, queue, coalesce"},
        {"an unknown name before the bad value of its entry", "job_settings: {zz: {timeout: soon}}\n",
         "job_settings: no job named \"zz\""},
        {"unmarshal errors come first",
         "job_settings:\n  zz: {timeout: soon}\n  a: [x]\ncommands: {a: b}\n",
         kUnmarshal + "line 3: cannot unmarshal !!seq into types.JobSettings\n"
                      "  line 4: cannot unmarshal !!str `b` into types.CommandsArray"},
        {"job_settings as a list", "job_settings: [a]\n",
         kUnmarshal + "line 1: cannot unmarshal !!seq into map[string]types.JobSettings"},
        {"overlap as a mapping", "commands: {a: [x]}\njob_settings: {a: {overlap: {x: 1}}}\n",
         kUnmarshal + "line 2: cannot unmarshal !!map into types.Overlap"},
        {"a repeated job", "commands: {a: [x]}\njob_settings:\n  a: ~\n  a: ~\n",
         kUnmarshal + "line 4: mapping key \"a\" already defined at line 3"},
    });
}

// An address list as the texts of its entries, "-" for none.
std::string describe_list(const std::optional<AddressList>& list) {
    // Keeps an unset list, shown as -, apart from an empty one, shown as []. The difference
    // matters for a job: an empty list of its own shuts out every client, while an unset one falls
    // back to the top-level list.
    if (!list) return "-";
    std::string out = "[";
    // Uses the text kept with the range, so lists are compared as written and not by their parsed
    // bounds.
    for (const AddressRange& range : *list) out += range.text + ";";
    return out + "]";
}

TEST(DecodeConfig, TrustedProxiesAndAllowLists) {
    // The three jobs cover the ways a job's list can stand: deploy has its own, docs has none and
    // open has an empty one.
    auto config = decode_config(
        "trusted_proxies: [10.0.0.1, \"2001:db8::/32\"]\nallow_from: [192.0.2.0/24]\n"
        "commands: {deploy: [a], docs: [b], open: [c]}\n"
        "job_settings:\n  deploy: {allow_from: [203.0.113.9, 10.0.0.0/8]}\n  open: {allow_from: []}\n");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(describe_list(config->trusted_proxies), "[10.0.0.1;2001:db8::/32;]");
    EXPECT_EQ(describe_list(config->allow_from), "[192.0.2.0/24;]");
    // A job's own list replaces the top-level one; an empty list lets no client in.
    auto list_of = [&](const std::string& job) {
        // A null pointer means that neither the job nor the top level has a list, which is
        // distinct from a pointer to an empty list.
        const AddressList* list = allow_list_of_job(*config, job);
        return list ? describe_list(*list) : "-";
    };
    EXPECT_EQ(list_of("deploy"), "[203.0.113.9;10.0.0.0/8;]");
    EXPECT_EQ(list_of("docs"), "[192.0.2.0/24;]");
    // Empty, not the top-level list: what counts is that the job has a list, not whether it holds
    // entries.
    EXPECT_EQ(list_of("open"), "[]");

    // A null yields no proxies and no top-level allow list, so a job without a list of its own
    // ends up with none.
    auto plain = decode_config("commands: {deploy: [a]}\ntrusted_proxies: ~\nallow_from: ~\n");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->trusted_proxies.empty());
    EXPECT_EQ(allow_list_of_job(*plain, "deploy"), nullptr);

    // The prefix is bounded by the address family: 33 exceeds the 32 bits of an IPv4 address and
    // 200 the 128 bits of an IPv6 one. A host name is refused, not resolved. A null entry becomes
    // the empty text and fails, whereas a null among a job's lines is dropped.
    expect_errors({
        {"a prefix too long", "trusted_proxies: [10.0.0.0/33]\n",
         "trusted_proxies: \"10.0.0.0/33\" is not an address or range"},
        {"a host name", "allow_from: [10.0.0.1, git.example.com]\n",
         "allow_from: \"git.example.com\" is not an address or range"},
        {"a null entry is the empty text", "trusted_proxies: [~]\n", "trusted_proxies: \"\" is not an address or range"},
        {"a job's own list", "commands: {deploy: [a]}\njob_settings: {deploy: {allow_from: [\"::1/200\"]}}\n",
         "job_settings.deploy.allow_from: \"::1/200\" is not an address or range"},
        {"one address is no list", "trusted_proxies: 10.0.0.1\n",
         kUnmarshal + "line 1: cannot unmarshal !!str `10.0.0.1` into []string"},
    });
}

// The settings of how a job's lines start, written out so that a table can compare them.
std::string describe_launch(const JobSettings& settings) {
    // Covers launch settings that describe does not print. An unset account or directory shows as
    // -, and inherit_environment prints as 1 or 0.
    std::ostringstream out;
    out << "user[" << settings.user.value_or("-") << "] group[" << settings.group.value_or("-") << "] directory["
        << settings.directory.value_or("-") << "] inherit[" << settings.inherit_environment << "] environment[";
    // Entries are printed in their stored order, so a table built on this text also fixes that
    // order.
    for (const EnvironmentEntry& entry : settings.environment) out << entry.name << "=" << entry.value << ";";
    const auto limit = [&](const char* name, const std::optional<std::int64_t>& value) {
        // Skips unset limits, so limits[] stands for none set.
        if (value) out << " " << name << "=" << *value;
    };
    out << "] limits[";
    limit("memory_mib", settings.limits.memory_mib);
    limit("open_files", settings.limits.open_files);
    limit("processes", settings.limits.processes);
    limit("cpu_seconds", settings.limits.cpu_seconds);
    limit("file_mib", settings.limits.file_mib);
    out << "]";
    return out.str();
}

TEST(DecodeConfig, HowAJobsLinesStart) {
    // B stands before A in both the YAML and the expected text, so the variables keep the order of
    // the file and are not sorted. EMPTY, given as a null, stays a variable with an empty value,
    // while a null for a whole setting leaves the default; for inherit_environment that is 1.
    // Account numbers such as 33 are kept as text.
    const struct {
        std::string what;
        std::string settings;
        std::string expected;
    } cases[] = {
        {"none", "{}", "user[-] group[-] directory[-] inherit[1] environment[] limits[]"},
        {"all of them",
         "{user: www-data, group: docker, directory: /srv/site, inherit_environment: false,\n"
         " environment: {B: two, A: '1', EMPTY: ~}, limits: {memory_mib: 512, open_files: 64, processes: 32,\n"
         " cpu_seconds: 60, file_mib: 10, other: 1}}",
         "user[www-data] group[docker] directory[/srv/site] inherit[0] environment[B=two;A=1;EMPTY=;] "
         "limits[ memory_mib=512 open_files=64 processes=32 cpu_seconds=60 file_mib=10]"},
        {"numbers for accounts", "{user: 33, group: 0}", "user[33] group[0] directory[-] inherit[1] environment[] limits[]"},
        {"nulls keep the defaults", "{user: ~, directory: ~, inherit_environment: ~, environment: ~, limits: ~}",
         "user[-] group[-] directory[-] inherit[1] environment[] limits[]"},
    };
    for (const auto& c : cases) {
        auto config = decode_config("commands: {deploy: [a]}\njob_settings:\n  deploy: " + c.settings + "\n");
        ASSERT_TRUE(config) << c.what << ": " << config.error();
        EXPECT_EQ(describe_launch(settings_of_job(*config, "deploy")), c.expected) << c.what;
    }
}

TEST(DecodeConfig, HowAJobsLinesStartErrors) {
    const auto yaml = [](std::string settings) {
        return "commands: {deploy: [a]}\njob_settings:\n  deploy: " + settings + "\n";
    };
    // 8796093022207 MiB is the largest count whose bytes fit a signed 64-bit integer: one more is
    // 2^43 MiB, and times 2^20 that is 2^63, one beyond the maximum. A group or a process limit
    // needs a user beside it. JOBHOOK_MINE shows that the prefix as a whole is reserved, not just
    // the names in use. The \0 in the YAML is its escape for a NUL byte, at which a C string, and
    // so an environment entry, would end.
    expect_errors({
        {"a relative directory", yaml("{directory: srv/site}"),
         "job_settings.deploy.directory: \"srv/site\" is not an absolute path"},
        {"an empty directory", yaml("{directory: ''}"), "job_settings.deploy.directory: \"\" is not an absolute path"},
        {"not a variable name", yaml("{environment: {A=B: x}}"),
         "job_settings.deploy.environment: \"A=B\" is not a variable name"},
        {"a name starting with a digit", yaml("{environment: {1A: x}}"),
         "job_settings.deploy.environment: \"1A\" is not a variable name"},
        {"an empty name", yaml("{environment: {'': x}}"),
         "job_settings.deploy.environment: \"\" is not a variable name"},
        {"a push variable's name", yaml("{environment: {JOBHOOK_REF: x}}"),
         "job_settings.deploy.environment: \"JOBHOOK_REF\" is set by push_variables only"},
        {"any JOBHOOK_ name", yaml("{environment: {JOBHOOK_MINE: x}}"),
         "job_settings.deploy.environment: \"JOBHOOK_MINE\" is set by push_variables only"},
        {"a NUL byte in a value", yaml("{environment: {A: \"x\\0y\"}}"),
         "job_settings.deploy.environment: the value of A holds a NUL byte"},
        {"a zero limit", yaml("{user: x, limits: {open_files: 0}}"),
         "job_settings.deploy.limits.open_files: must be at least 1"},
        {"a negative limit", yaml("{limits: {cpu_seconds: -1}}"),
         "job_settings.deploy.limits.cpu_seconds: must be at least 1"},
        {"MiB beyond a 64-bit count of bytes", yaml("{limits: {memory_mib: 8796093022208}}"),
         "job_settings.deploy.limits.memory_mib: must be at most 8796093022207"},
        {"processes without a user", yaml("{limits: {processes: 10}}"),
         "job_settings.deploy.limits.processes: needs a user, as the count is per user"},
        {"a group without a user", yaml("{group: docker}"), "job_settings.deploy.group: needs a user"},
        {"limits as a list", yaml("{limits: [1]}"),
         kUnmarshal + "line 3: cannot unmarshal !!seq into types.JobLimits"},
        {"a limit as text", yaml("{limits: {file_mib: big}}"),
         kUnmarshal + "line 3: cannot unmarshal !!str `big` into int64"},
        {"environment as a list", yaml("{environment: [A=B]}"),
         kUnmarshal + "line 3: cannot unmarshal !!seq into map[string]string"},
        {"inherit_environment as text", yaml("{inherit_environment: no way}"),
         kUnmarshal + "line 3: cannot unmarshal !!str `no way` into bool"},
    });
}

TEST(DecodeConfig, NestingDepthIsBounded) {
    // One level beyond the limit. The brackets are left open, so the depth error has to come up
    // before the missing ends are noticed.
    std::string deep(10001, '[');
    auto too_deep = decode_config(deep);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "yaml: line 1: exceeded max depth of 10000");

    // Exactly at the limit the text still parses, which shows in the error: it is now a type fault
    // for the top-level list and no longer a fault of depth.
    std::string at_limit = std::string(10000, '[') + std::string(10000, ']');
    auto config = decode_config(at_limit);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), kUnmarshal + "line 1: cannot unmarshal !!seq into types.Config");

    std::string nested_mappings;
    // Mappings count towards the depth as lists do, so 20000 unclosed ones stop at the same limit.
    for (int i = 0; i < 20000; ++i) nested_mappings += "{a: ";
    EXPECT_EQ(decode_config(nested_mappings).error(), "yaml: line 1: exceeded max depth of 10000");
}

TEST(DecodeConfig, ExponentialMergesAreRefused) {
    // Each level merges the one below ten times: a billion expansions at the top.
    std::string yaml = "l0: &l0 {job: [x]}\n";
    // Builds lines such as l1: &l1 {<<: [*l0, *l0, ...]} with ten aliases in the list. The text
    // grows by one short line per level while the expansions multiply by ten, so a small file is
    // enough to reach the limit.
    for (int level = 1; level <= 9; ++level) {
        yaml += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " {<<: [";
        for (int i = 0; i < 10; ++i) yaml += (i ? ", *l" : "*l") + std::to_string(level - 1);
        yaml += "]}\n";
    }
    yaml += "commands: *l9\n";
    auto config = decode_config(yaml);
    ASSERT_FALSE(config);
    // The refusal has to come while merging is under way; counting afterwards would mean doing the
    // billion steps first.
    EXPECT_EQ(config.error(), "yaml: document contains excessive aliasing");
}

TEST(DecodeConfig, LongMergeChainsNeedNoRecursion) {
    // A chain of 20000 mappings, each merging the one before. The other keys keep the share of
    // steps spent in aliases below the limit.
    constexpr int kChain = 20000;
    std::string yaml = "d:\n  - &m0 {job0: [x]}\n";
    // Starts at 1 because m0 is written out above and has nothing to merge. A link adds one job of
    // its own name: m1 holds job1 and, through m0, job0.
    for (int i = 1; i < kChain; ++i)
        yaml += "  - &m" + std::to_string(i) + " {<<: *m" + std::to_string(i - 1) + ", job" +
                std::to_string(i) + ": [x]}\n";
    // The pad keys are unknown to the decoder, so they add to the work counted but leave no trace
    // in the record.
    for (int i = 0; i < 5000; ++i) yaml += "pad" + std::to_string(i) + ": x\n";
    // Points commands at the last link, so resolving it has to pass through the whole chain; one
    // nested call per link would go about 20000 deep.
    yaml += "commands: *m" + std::to_string(kChain - 1) + "\n";
    auto config = decode_config(yaml);
    ASSERT_TRUE(config) << config.error();
    // The links contribute one name each, job0 to job19999, so a link lost on the way would lower
    // the count.
    EXPECT_EQ(config->commands.size(), static_cast<std::size_t>(kChain));
}

}  // namespace
}  // namespace jobhook
