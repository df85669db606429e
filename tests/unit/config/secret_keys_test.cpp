/*
 * Checks how a secret reaches the decoded configuration: written inline, read from a file, or
 * taken by a job from the top level. YAML text goes into decode_config, and where files matter an
 * in-memory reader built by files() goes in beside it, so those cases need nothing on disk.
 * Accepted input is judged by the resulting fields, rejected input by the exact error text. The
 * last test calls the real reader and the trimming helper directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/config.hpp"

namespace jobhook {
namespace {

// Files as a reader sees them: a path's content, or the system's reason for any other path.
SecretFileReader files(std::map<std::string, std::string> contents) {
    // The map moves into the closure, so the reader owns its contents after files() returns. The
    // return type is spelled out because the two returns have different types, which a lambda
    // cannot deduce.
    return [contents = std::move(contents)](const std::string& path) -> std::expected<std::string, std::string> {
        auto found = contents.find(path);
        if (found == contents.end()) return std::unexpected("No such file or directory");
        return found->second;
    };
}

constexpr const char* kCredentials = "/run/credentials/jobhook.service/";

TEST(SecretKeys, EachJobProvesWithItsOwnSecretNoneOrTheTopLevelOne) {
    // An empty string counts as given and overrides "top" with no secret, while ~ is YAML's null
    // and falls back to "top" like a job without settings. The job name 'null' is quoted because a
    // bare null would not be a string key.
    auto config = decode_config(
        "secret: top\n"
        "commands: {own: [a], none: [a], top: [a], 'null': [a]}\n"
        "job_settings:\n"
        "  own: {secret: mine}\n"
        "  none: {secret: ''}\n"
        "  'null': {secret: ~}\n");
    ASSERT_TRUE(config) << config.error();
    const struct {
        const char* job;
        const char* secret;
    } cases[] = {{"own", "mine"}, {"none", ""}, {"top", "top"}, {"null", "top"}};
    for (const auto& c : cases)
        EXPECT_EQ(secret_of_job(*config, settings_of_job(*config, c.job)), c.secret) << c.job;
}

TEST(SecretKeys, EverySecretMayComeFromAFileWithoutItsTrailingWhiteSpace) {
    const auto read = files({{std::string(kCredentials) + "secret", "top secret\n"},
                             {"/etc/jobhook/deploy", "  job secret \t\r\n\n"},
                             {"/etc/jobhook/bot", "123:abc"},
                             {"/etc/jobhook/runs", "pages\n"},
                             {"/etc/jobhook/empty", "\n"}});
    auto config = decode_config(std::string("secret_file: ") + kCredentials + "secret\n" +
                                    "tg: {apikey_file: /etc/jobhook/bot, channel: 1}\n"
                                    "runs: {token_file: /etc/jobhook/runs}\n"
                                    "commands: {deploy: [a], open: [a]}\n"
                                    "job_settings:\n"
                                    "  deploy: {secret_file: /etc/jobhook/deploy}\n"
                                    "  open: {secret_file: /etc/jobhook/empty}\n",
                                read);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->secret, "top secret");
    EXPECT_EQ(config->tg.api_key, "123:abc");
    EXPECT_EQ(config->runs.token, "pages");
    // Only the end is trimmed: the space, tab, carriage return and both newlines go, the two
    // leading spaces stay.
    EXPECT_EQ(settings_of_job(*config, "deploy").secret, "  job secret");
    EXPECT_EQ(settings_of_job(*config, "open").secret, "") << "an empty file: the job needs no proof";
}

TEST(SecretKeys, BothFormsOrAFileThatCannotBeReadStopWithOneLineNamingTheKey) {
    const auto read = files({{"/etc/jobhook/ok", "s3cret"}, {"/etc/jobhook/spaced", " s3cret"}});
    // Giving both forms is an error in either order, even when the inline one is empty. A failed
    // read names the _file key, a bad value the plain key. The \x01 byte must come out escaped,
    // and a job name containing a dot is quoted in the key path.
    const struct {
        std::string yaml;
        std::string error;
    } cases[] = {
        {"secret: a\nsecret_file: /etc/jobhook/ok\n", "secret: give secret or secret_file, not both"},
        {"secret_file: /etc/jobhook/ok\nsecret: ''\n", "secret: give secret or secret_file, not both"},
        {std::string("secret_file: ") + kCredentials + "secret\n",
         std::string("secret_file: cannot read \"") + kCredentials + "secret\": No such file or directory"},
        {"tg: {apikey: a, apikey_file: /etc/jobhook/ok}\n", "tg.apikey: give apikey or apikey_file, not both"},
        {"tg: {apikey_file: /nope}\n", "tg.apikey_file: cannot read \"/nope\": No such file or directory"},
        {"runs: {token: a, token_file: /etc/jobhook/ok}\n", "runs.token: give token or token_file, not both"},
        {"runs: {token_file: \"/n\\x01pe\"}\n",
         "runs.token_file: cannot read \"/n\\x01pe\": No such file or directory"},
        {"runs: {token_file: /etc/jobhook/spaced}\n", "runs.token: must not begin or end with white space"},
        {"commands: {deploy: [a]}\njob_settings: {deploy: {secret: a, secret_file: /etc/jobhook/ok}}\n",
         "job_settings.deploy.secret: give secret or secret_file, not both"},
        {"commands: {'a.b': [a]}\njob_settings: {'a.b': {secret_file: /x}}\n",
         "job_settings.\"a.b\".secret_file: cannot read \"/x\": No such file or directory"},
    };
    for (const auto& c : cases) {
        auto config = decode_config(c.yaml, read);
        ASSERT_FALSE(config) << c.yaml;
        EXPECT_EQ(config.error(), c.error) << c.yaml;
        // Both readable files contain "s3cret", so this would catch file content leaking into a
        // message.
        EXPECT_EQ(config.error().find("s3cret"), std::string::npos) << "a fault never shows the secret";
    }
}

TEST(SecretKeys, TheServicesReaderGivesTheSystemsReason) {
    EXPECT_EQ(read_secret_file("/nonexistent/secret").error(), "No such file or directory");
    // A directory exists, so this reason differs from that of a missing path.
    EXPECT_EQ(read_secret_file("/").error(), "Is a directory");
    EXPECT_EQ(without_trailing_space("a b \n\t"), "a b");
    EXPECT_EQ(without_trailing_space(" \n"), "");
}

}  // namespace
}  // namespace jobhook
