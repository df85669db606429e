#pragma once
// Decoding of the `limits` and `job_settings` keys. Their values can decode cleanly and still mean
// no valid setting ("soon" for a duration, a job that does not exist); such faults are noted in
// the order they are met and reported one at a time, after any unmarshal error.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/secret_file.hpp"
#include "config/yaml_decoder.hpp"

namespace jobhook {

class SettingFaults {
public:
    void add(std::string text) { faults_.push_back({std::move(text), std::nullopt}); }
    // A `job_settings` key, which must name a job of `commands` (known only once all is decoded).
    void require_job(std::string name) { faults_.push_back({{}, std::move(name)}); }

    // The first fault: "job_settings: no job named \"deplyo\"", or a text as added.
    std::optional<std::string> first(const Commands& commands) const;

private:
    struct Fault {
        std::string text;
        std::optional<std::string> job;
    };
    std::vector<Fault> faults_;
};

// "job_settings.deploy.timeout"; a name that is empty or holds anything but letters, digits, "-",
// "_" and "/" is quoted like a repeated key: job_settings."web.build".timeout.
std::string job_setting_path(const std::string& job, std::string_view key);

// A list of addresses and ranges; an entry that is neither is a fault:
// `trusted_proxies: "10.0.0.0/33" is not an address or range`. A null leaves `out` as it is.
void decode_address_list(NodeDecoder& decoder, NodeId id, std::string_view path, AddressList& out,
                         SettingFaults& faults);
void decode_address_list(NodeDecoder& decoder, NodeId id, std::string_view path,
                         std::optional<AddressList>& out, SettingFaults& faults);

void decode_limits(NodeDecoder& decoder, NodeId id, Limits& out, SettingFaults& faults);

void decode_runs(NodeDecoder& decoder, NodeId id, RunsSettings& out, const SecretFileReader& read_file,
                 SettingFaults& faults);

void decode_job_settings(NodeDecoder& decoder, NodeId id, std::map<std::string, JobSettings>& out,
                         const SecretFileReader& read_file, SettingFaults& faults);

}  // namespace jobhook
