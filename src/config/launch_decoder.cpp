/*
 * Turns the keys that shape how a job's lines start into JobSettings and checks those that depend
 * on each other. decode_launch_setting is called with one key at a time, and its result says only
 * whether the key was one of its own, not whether the value was good. Bad values are recorded in
 * the shared SettingFaults while decoding goes on, so the caller sees them at the end.
 * check_launch_settings has to run after the last key of the entry, since `user` may be written
 * below `group` or `limits`.
 */
#include "config/launch_decoder.hpp"

#include <cstdint>

#include "text/quote.hpp"

namespace jobhook {
namespace {

// The largest number of MiB whose bytes still fit a signed 64-bit count.
constexpr std::int64_t kMaxMib = INT64_MAX >> 20;

// Accepts 1 to max, both included; otherwise `out` stays as it was, which leaves the limit unset.
// With kMaxMib as max, 8796093022207 is taken and 8796093022208 is a fault, as that many MiB would
// be 2^63 bytes.
void decode_limit(NodeDecoder& decoder, NodeId id, const std::string& path, std::int64_t max,
                  std::optional<std::int64_t>& out, SettingFaults& faults) {
    auto value = decoder.int64(id);
    if (!value) return;
    if (*value < 1)
        faults.add(path + ": must be at least 1");
    else if (*value > max)
        faults.add(path + ": must be at most " + std::to_string(max));
    else
        out = *value;
}

void decode_limits(NodeDecoder& decoder, NodeId id, const std::string& path, JobLimits& out,
                   SettingFaults& faults) {
    decoder.each_entry(id, "types.JobLimits", [&](const std::string& key, NodeId value) {
        // For the job build and the key open_files this is "job_settings.build.limits.open_files",
        // the name a fault is reported under.
        const std::string limit_path = path + "." + key;
        if (key == "memory_mib")
            decode_limit(decoder, value, limit_path, kMaxMib, out.memory_mib, faults);
        else if (key == "open_files")
            decode_limit(decoder, value, limit_path, INT64_MAX, out.open_files, faults);
        else if (key == "processes")
            decode_limit(decoder, value, limit_path, INT64_MAX, out.processes, faults);
        else if (key == "cpu_seconds")
            decode_limit(decoder, value, limit_path, INT64_MAX, out.cpu_seconds, faults);
        else if (key == "file_mib")
            decode_limit(decoder, value, limit_path, kMaxMib, out.file_mib, faults);
    });
}

// The names of push_variables are the service's to set, so that a script can trust where they
// come from.
void decode_environment(NodeDecoder& decoder, NodeId id, const std::string& path,
                        std::vector<EnvironmentEntry>& out, SettingFaults& faults) {
    decoder.each_entry(id, "map[string]string", [&](const std::string& name, NodeId value) {
        // A value without text, such as a null, becomes the empty string, so the variable is set
        // but empty instead of being left out. NUL is refused below because an environment string
        // ends at its first NUL.
        std::string text = decoder.text(value).value_or("");
        if (!variable_name(name))
            faults.add(path + ": " + quote_text(name) + " is not a variable name");
        else if (name.starts_with("JOBHOOK_"))
            faults.add(path + ": " + quote_text(name) + " is set by push_variables only");
        else if (text.find('\0') != std::string::npos)
            faults.add(path + ": the value of " + name + " holds a NUL byte");
        else
            out.push_back({name, std::move(text)});
    });
}

}  // namespace

// Compares plain ASCII ranges, so the locale has no say: "_A1" passes, while "1A", "A-B" and the
// empty name do not.
bool variable_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool decode_launch_setting(NodeDecoder& decoder, const std::string& job, const std::string& key, NodeId value,
                           JobSettings& out, SettingFaults& faults) {
    const std::string path = job_setting_path(job, key);
    if (key == "user" || key == "group") {
        if (auto name = decoder.text(value)) (key == "user" ? out.user : out.group) = std::move(*name);
    } else if (key == "directory") {
        auto directory = decoder.text(value);
        // The key was recognised even though it gave no value, so the result is still true.
        if (!directory) return true;
        if (!directory->starts_with('/') || directory->find('\0') != std::string::npos)
            faults.add(path + ": " + quote_text(*directory) + " is not an absolute path");
        else
            out.directory = std::move(*directory);
    } else if (key == "environment") {
        decode_environment(decoder, value, path, out.environment, faults);
    } else if (key == "inherit_environment") {
        // Without a readable boolean the setting keeps the value it had, which is true by default.
        out.inherit_environment = decoder.boolean(value).value_or(out.inherit_environment);
    } else if (key == "limits") {
        decode_limits(decoder, value, path, out.limits, faults);
    } else {
        return false;
    }
    return true;
}

// A user satisfies both rules at once, hence the early return; without one, `group` and
// `limits.processes` are each reported.
void check_launch_settings(const std::string& job, const JobSettings& settings, SettingFaults& faults) {
    if (settings.user) return;
    if (settings.group) faults.add(job_setting_path(job, "group") + ": needs a user");
    if (settings.limits.processes)
        faults.add(job_setting_path(job, "limits.processes") + ": needs a user, as the count is per user");
}

}  // namespace jobhook
