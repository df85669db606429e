/*
 * Decodes the limits, runs and job_settings mappings and the address lists into their records.
 * Each decoder writes a good value to its target and otherwise leaves the target's default, adding
 * a fault that names the setting by its path, so one pass visits the whole mapping. Secrets are
 * collected during a walk and settled after it, and checks across several keys come last. Faults
 * about job names wait even longer: SettingFaults::first judges them once the commands are known.
 */
#include "config/settings_decoder.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "config/launch_decoder.hpp"
#include "config/secret_entries.hpp"
#include "config/yaml_scalar.hpp"
#include "text/duration.hpp"
#include "text/quote.hpp"

// The type names handed to the decoder ("types.Tg", "map[string]types.JobSettings", ...) are not
// C++ names: they are message text that users see in unmarshal errors, fixed as they are.
namespace jobhook {
namespace {

// Names that can stand in a setting's path without quotes. The dot is not among them, as it
// separates the parts of the path. all_of holds for an empty range, so the empty name needs its
// own test.
bool plain_name(const std::string& name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '/';
    });
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A duration is written as text; any scalar is read as its text, so "10" is an invalid duration
// rather than a wrong type. A null leaves `out` as it is.
template <class Target>
void decode_duration(NodeDecoder& decoder, NodeId id, const std::string& path, Target& out,
                     SettingFaults& faults) {
    // On an invalid duration `out` keeps its earlier value; on a valid one the text is kept beside
    // the length, so messages can show it as the user wrote it.
    auto text = decoder.text(id, "types.Duration");
    if (!text) return;
    if (auto length = parse_duration(*text))
        out = Duration{*length, std::move(*text)};
    else
        faults.add(path + ": invalid duration " + quote_text(*text));
}

void decode_overlap(NodeDecoder& decoder, NodeId id, const std::string& path, Overlap& out,
                    SettingFaults& faults) {
    // The match is exact, so "Queue" is a fault.
    auto text = decoder.text(id, "types.Overlap");
    if (!text) return;
    if (*text == "allow")
        out = Overlap::allow;
    else if (*text == "queue")
        out = Overlap::queue;
    else if (*text == "coalesce")
        out = Overlap::coalesce;
    else
        faults.add(path + ": " + quote_text(*text) + " is not one of allow, queue, coalesce");
}

// A list of ref patterns; only the empty text is no pattern.
void decode_patterns(NodeDecoder& decoder, NodeId id, const std::string& path,
                     std::optional<std::vector<std::string>>& out, SettingFaults& faults) {
    auto patterns = decoder.text_list(id, "[]string");
    if (!patterns) return;
    for (const std::string& pattern : *patterns)
        if (pattern.empty()) faults.add(path + ": \"\" is not a pattern");
    // Stored even when a pattern was at fault; decode_config returns the fault instead of the
    // configuration then.
    out = std::move(*patterns);
}

// An integer setting in MiB, at least 1.
void decode_mib(NodeDecoder& decoder, NodeId id, std::string_view path, std::int64_t& out, SettingFaults& faults) {
    // Zero and negative numbers are faults and leave the default in place.
    auto mib = decoder.int64(id);
    if (!mib) return;
    if (*mib < 1)
        faults.add(std::string(path) + ": must be at least 1");
    else
        out = *mib;
}

}  // namespace

// Returns the earliest fault that holds. One that carries a job is only a condition, a fault just
// when `commands` lacks that name; it is tested here because `commands` may stand below
// `job_settings` in the file. With a command list for "deploy" only, settings for "deplyo" give
// the error and settings for "deploy" are passed over.
std::optional<std::string> SettingFaults::first(const Commands& commands) const {
    for (const Fault& fault : faults_) {
        if (!fault.job) return fault.text;
        if (!commands.contains(*fault.job)) return "job_settings: no job named " + quote_text(*fault.job);
    }
    return std::nullopt;
}

// The job build and the key timeout give "job_settings.build.timeout"; a job named a.b is quoted,
// so its dot cannot be read as a separator. An empty key gives the prefix ending in a dot that
// SecretEntries puts before its names.
std::string job_setting_path(const std::string& job, std::string_view key) {
    return "job_settings." + (plain_name(job) ? job : quote_text(job)) + "." + std::string(key);
}

// Replaces the list as a whole, and only when the decoder returns one. An empty list is stored as
// a list, which matters for a job's `allow_from`: allow_list_of_job then returns it and does not
// fall back to the top-level one.
void decode_address_list(NodeDecoder& decoder, NodeId id, std::string_view path,
                         std::optional<AddressList>& out, SettingFaults& faults) {
    auto entries = decoder.text_list(id, "[]string");
    if (!entries) return;
    AddressList list;
    for (const std::string& entry : *entries) {
        if (auto range = parse_address_range(entry))
            list.push_back(std::move(*range));
        else
            faults.add(std::string(path) + ": " + quote_text(entry) + " is not an address or range");
    }
    out = std::move(list);
}

void decode_address_list(NodeDecoder& decoder, NodeId id, std::string_view path, AddressList& out,
                         SettingFaults& faults) {
    // The optional tells "no list given" from "an empty list given"; in the first case `out` is
    // not touched.
    std::optional<AddressList> list;
    decode_address_list(decoder, id, path, list, faults);
    if (list) out = std::move(*list);
}

void decode_limits(NodeDecoder& decoder, NodeId id, Limits& out, SettingFaults& faults) {
    decoder.each_entry(id, "types.Limits", [&](const std::string& key, NodeId value) {
        if (key == "head_timeout") {
            decode_duration(decoder, value, "limits.head_timeout", out.head_timeout, faults);
        } else if (key == "idle_timeout") {
            decode_duration(decoder, value, "limits.idle_timeout", out.idle_timeout, faults);
        } else if (key == "head_memory_mib") {
            decode_mib(decoder, value, "limits.head_memory_mib", out.head_memory_mib, faults);
        } else if (key == "body_mib") {
            decode_mib(decoder, value, "limits.body_mib", out.body_mib, faults);
        }
    });
}

void decode_runs(NodeDecoder& decoder, NodeId id, RunsSettings& out, const SecretFileReader& read_file,
                 SettingFaults& faults) {
    // Both tokens are settled into local copies, so that a token failing the checks below never
    // reaches `out`. The copies start with the present values, which an absent key thereby keeps.
    SecretEntries secrets("runs.");
    std::string token = out.token;
    std::string operator_token = out.operator_token;
    decoder.each_entry(id, "types.Runs", [&](const std::string& key, NodeId value) {
        if (secrets.take(decoder, "token", key, value, token)) return;
        if (secrets.take(decoder, "operator_token", key, value, operator_token)) return;
        if (key == "database") {
            if (auto path = decoder.text(value)) out.database = std::move(*path);
        } else if (key == "keep") {
            // A count of runs is whole: 1.5 is refused as a text would be, not cut to 1.
            bool fraction = false;
            // Only a number tagged as a float and not whole is stopped here; a whole one goes on
            // to int64 like any other value.
            decoder.with_node(value, [&](const YamlNode& node) {
                fraction = node.kind == NodeKind::scalar && node.tag == "!!float" && !is_whole_number(node.value);
                if (fraction) decoder.wrong_type(node, "int64");
            });
            // The error is already recorded, so int64 must not look at the same value again.
            if (fraction) return;
            auto keep = decoder.int64(value);
            if (!keep) return;
            if (*keep < 1)
                faults.add("runs.keep: must be at least 1");
            else
                out.keep = *keep;
        }
    });
    // Must come before the checks below, since the tokens hold their new text only from here on.
    secrets.settle(read_file, faults);
    // A Bearer value reaches the service with the white space at its ends stripped, so such a
    // token could only ever be sent through Basic.
    for (auto [name, text, field] : {std::tuple{"token", &token, &out.token},
                                     {"operator_token", &operator_token, &out.operator_token}}) {
        // The test for empty comes first because front and back need at least one character. A
        // token from a file has lost the white space at its end already, but not at its beginning,
        // so " abc" is a fault from either source.
        if (!text->empty() && (is_white_space(text->front()) || is_white_space(text->back())))
            faults.add("runs." + std::string(name) + ": must not begin or end with white space");
        else
            *field = std::move(*text);
    }
    // With equal tokens, everyone allowed to look at the runs could also cancel them. Two empty
    // ones are no conflict, as both are then unset.
    if (!out.operator_token.empty() && out.operator_token == out.token)
        faults.add("runs.operator_token: must differ from runs.token");
}

void decode_job_settings(NodeDecoder& decoder, NodeId id, std::map<std::string, JobSettings>& out,
                         const SecretFileReader& read_file, SettingFaults& faults) {
    decoder.each_entry(id, "map[string]types.JobSettings", [&](const std::string& job, NodeId value) {
        // Noted before the entry's own settings are read, so a misspelled job name is reported
        // ahead of faults inside its entry.
        faults.require_job(job);
        // Starts from the defaults for each job and is stored only when complete. It is declared
        // ahead of `secrets`, whose callbacks write into it.
        JobSettings settings;
        SecretEntries secrets(job_setting_path(job, ""));
        decoder.each_entry(value, "types.JobSettings", [&](const std::string& key, NodeId setting) {
            // The target is optional, so a secret written as "" is kept as an empty one, and
            // secret_of_job returns it instead of the top-level secret.
            if (secrets.take(decoder, "secret", key, setting, settings.secret)) return;
            if (key == "timeout")
                decode_duration(decoder, setting, job_setting_path(job, key), settings.timeout, faults);
            else if (key == "reply_within")
                decode_duration(decoder, setting, job_setting_path(job, key), settings.reply_within, faults);
            else if (key == "overlap")
                decode_overlap(decoder, setting, job_setting_path(job, key), settings.overlap, faults);
            else if (key == "branches" || key == "tags")
                decode_patterns(decoder, setting, job_setting_path(job, key),
                                key == "branches" ? settings.branches : settings.tags, faults);
            else if (key == "allow_from")
                decode_address_list(decoder, setting, job_setting_path(job, key), settings.allow_from, faults);
            else if (key == "push_variables")
                settings.push_variables = decoder.boolean(setting).value_or(settings.push_variables);
            else
                decode_launch_setting(decoder, job, key, setting, settings, faults);
        });
        secrets.settle(read_file, faults);
        // Needs the whole entry: inside the walk, a `group` written above its `user` would look
        // like a fault.
        check_launch_settings(job, settings, faults);
        out.insert_or_assign(job, std::move(settings));
    });
}

}  // namespace jobhook
