#pragma once
// The records of the configuration file and their decoding from YAML.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/secret_file.hpp"
#include "text/address_range.hpp"

namespace jobhook {

// A job's command lines, in the order of the file. May be empty.
using CommandsArray = std::vector<std::string>;
// Job name to command lines. Names are unique; the order carries no meaning.
using Commands = std::map<std::string, CommandsArray>;

struct Tg {
    std::int64_t channel = 0;  // YAML key `channel`: the chat; 0 switches announcements off
    std::string api_key;       // YAML key `apikey`: the bot token; empty switches announcements off
};

// A length of time as the file gives it ("90s", "1h30m"): its length, and its text for messages.
struct Duration {
    std::chrono::nanoseconds length{};
    std::string text;
};

// How runs of one job that are asked for while one is going relate to it.
enum class Overlap {
    allow,     // side by side
    queue,     // one at a time, each request its own run, in the order they came
    coalesce,  // one at a time; the requests that waited share the next run and its reply
};

// `job_settings.J.limits`: resource limits each line of the job starts with; none keeps the
// service's own.
struct JobLimits {
    std::optional<std::int64_t> memory_mib;   // `memory_mib`: address space per process
    std::optional<std::int64_t> open_files;   // `open_files`
    std::optional<std::int64_t> processes;    // `processes`: of the job's user, all processes counted
    std::optional<std::int64_t> cpu_seconds;  // `cpu_seconds`: per process
    std::optional<std::int64_t> file_mib;     // `file_mib`: the largest file a line may write
};

// One entry of `job_settings.J.environment`.
struct EnvironmentEntry {
    std::string name;
    std::string value;
};

// YAML key `job_settings`, per job; a job without an entry keeps these defaults.
struct JobSettings {
    std::optional<Duration> timeout;  // `timeout`: the whole run; none means no limit
    Overlap overlap = Overlap::allow;  // `overlap`
    // `reply_within`: a request whose run has not ended this long after it was accepted is
    // answered 202 while the run goes on; none means the reply waits for the run's end.
    std::optional<Duration> reply_within;
    // `branches` and `tags`: with either, the job runs only for a push to a branch or a tag that
    // one of their patterns matches (see ref_filter); none means no filter.
    std::optional<std::vector<std::string>> branches;
    std::optional<std::vector<std::string>> tags;
    // `push_variables`: each line starts with the push's fields as JOBHOOK_* variables.
    bool push_variables = false;
    // `user` and `group`: the account the lines run as, a name or a number each; without `group`,
    // the user's primary group. None: the service's own.
    std::optional<std::string> user;
    std::optional<std::string> group;
    std::optional<std::string> directory;  // `directory`: the lines' working directory, absolute
    std::vector<EnvironmentEntry> environment;  // `environment`: set for the lines, in file order
    // `inherit_environment`: false starts the lines from a small fixed environment instead of the
    // service's.
    bool inherit_environment = true;
    JobLimits limits;  // `limits`
    // `secret`: the job's own, used instead of the top-level one; empty, the job needs no proof
    // even when a top-level secret is set. None: the top-level one.
    std::optional<std::string> secret;
    // `allow_from`: the clients the job runs for, in place of the top-level list; none keeps that.
    std::optional<AddressList> allow_from;
};

// YAML key `limits`: what the front lets a client hold.
struct Limits {
    Duration head_timeout{std::chrono::seconds(60), "60s"};  // `head_timeout`: a head must arrive whole within this
    std::int64_t head_memory_mib = 256;  // `head_memory_mib`: all unfinished heads (and bodies) together
    std::int64_t body_mib = 25;          // `body_mib`: the most a job's POST body may hold
    // `idle_timeout`: a connection with no request in progress that sends nothing for this long is
    // closed.
    Duration idle_timeout{std::chrono::minutes(2), "2m"};
};

// YAML key `runs`: where every run of every job is kept, and who may look at them.
struct RunsSettings {
    std::optional<std::string> database;  // `database`: the file; none keeps no runs
    std::int64_t keep = 1000;             // `keep`: the newest runs kept per job
    // `token`: when not empty, the pages under /runs are served to requests that carry it.
    std::string token;
    // `operator_token`: gives what `token` gives, and may also cancel a run or run it again.
    std::string operator_token;
};

// YAML key `tls`: with both files, the listener speaks HTTPS only.
struct TlsSettings {
    std::string certificate;  // `certificate`: PEM file, the server's certificate first, then its chain
    std::string key;          // `key`: PEM file of the certificate's private key
    bool enabled() const { return !certificate.empty(); }
};

struct Config {
    std::string listen;  // YAML key `listen`: host:port; empty means port 80 on all addresses
    Tg tg;               // YAML key `tg`
    Commands commands;   // YAML key `commands`
    // YAML key `secret`: when set, a job runs only for a request that proves it comes from the
    // git server (a signature of its payload, or the payload's own secret). A job's own secret
    // takes its place.
    std::string secret;
    Limits limits;                                    // YAML key `limits`
    std::map<std::string, JobSettings> job_settings;  // YAML key `job_settings`, by job name
    RunsSettings runs;                                // YAML key `runs`
    TlsSettings tls;                                  // YAML key `tls`
    // YAML key `trusted_proxies`: peers whose X-Forwarded-For or Forwarded header names the client.
    AddressList trusted_proxies;
    // YAML key `allow_from`: the clients every job without a list of its own runs for; none: any.
    std::optional<AddressList> allow_from;
};

// Decodes the first YAML document of a configuration file. On failure the error is the text that
// start-up logs unchanged: "yaml: line N: <problem>" for a syntax error, or "yaml: unmarshal errors:"
// followed by one "\n  line N: ..." per wrong type or repeated key found in the whole document, or
// else the first setting that means nothing valid, in one line ("limits.head_memory_mib: must be
// at least 1", "job_settings: no job named \"deplyo\"", "secret: give secret or secret_file, not
// both"). The files of `<key>_file` keys are read with `read_file`.
std::expected<Config, std::string> decode_config(std::string_view yaml_text,
                                                 const SecretFileReader& read_file = read_secret_file);

// The settings of the job of that name: its entry of `job_settings`, or the defaults.
const JobSettings& settings_of_job(const Config& config, const std::string& job);

// The secret a job's requests must prove they know: its own, or the top-level one; empty, none.
const std::string& secret_of_job(const Config& config, const JobSettings& settings);
// The clients the job of that name runs for: its own `allow_from`, else the top-level one; none
// when neither is set (any client).
const AddressList* allow_list_of_job(const Config& config, const std::string& job);

}  // namespace jobhook
