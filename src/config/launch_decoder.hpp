#pragma once
// Decoding of the job settings that say how a job's lines start: `user`, `group`, `directory`,
// `environment`, `inherit_environment` and `limits`. Whether the accounts exist and the limits can
// be granted is not decided here but when the service takes the configuration (job_launch).
#include <string>

#include "config/config.hpp"
#include "config/settings_decoder.hpp"
#include "config/yaml_decoder.hpp"

namespace jobhook {

// Decodes the setting `key` of job `job` into `out` when it is one of those above; false when the
// key is another.
bool decode_launch_setting(NodeDecoder& decoder, const std::string& job, const std::string& key, NodeId value,
                           JobSettings& out, SettingFaults& faults);

// The faults that only the whole entry shows (`processes` or `group` without `user`).
void check_launch_settings(const std::string& job, const JobSettings& settings, SettingFaults& faults);

// Whether `name` may name an environment variable: a letter or "_", then letters, digits and "_".
bool variable_name(std::string_view name);

}  // namespace jobhook
