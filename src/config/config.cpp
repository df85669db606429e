#include "config/config.hpp"

#include <utility>

#include "config/secret_entries.hpp"
#include "config/settings_decoder.hpp"
#include "config/yaml_decoder.hpp"
#include "config/yaml_tree.hpp"

// The type names handed to the decoder ("types.Tg", "map[string]types.JobSettings", ...) are not
// C++ names: they are message text that users see in unmarshal errors, fixed as they are.
namespace jobhook {
namespace {

// A text field takes any scalar's text, whatever its tag; a null leaves the field as it is.
void decode_text(NodeDecoder& decoder, NodeId id, std::string& out) {
    if (auto text = decoder.text(id)) out = std::move(*text);
}

void decode_tg(NodeDecoder& decoder, NodeId id, Tg& out, const SecretFileReader& read_file, SettingFaults& faults) {
    SecretEntries secrets("tg.");
    decoder.each_entry(id, "types.Tg", [&](const std::string& key, NodeId value) {
        if (secrets.take(decoder, "apikey", key, value, out.api_key)) return;
        if (key == "channel") {
            if (auto channel = decoder.int64(value)) out.channel = *channel;
        }
    });
    secrets.settle(read_file, faults);
}

// Both files or neither: one alone is a mistake, not plain HTTP.
void decode_tls(NodeDecoder& decoder, NodeId id, TlsSettings& out, SettingFaults& faults) {
    decoder.each_entry(id, "types.TLS", [&](const std::string& key, NodeId value) {
        if (key == "certificate")
            decode_text(decoder, value, out.certificate);
        else if (key == "key")
            decode_text(decoder, value, out.key);
    });
    if (out.certificate.empty() && !out.key.empty()) faults.add("tls.key: needs tls.certificate");
    if (!out.certificate.empty() && out.key.empty()) faults.add("tls.certificate: needs tls.key");
}

// A job whose value is null has no command lines; a null item of its list is dropped, and so is
// an item that is no scalar (with an error). A value that is no list is an error and no job.
void decode_job(NodeDecoder& decoder, const std::string& name, NodeId id, Commands& out) {
    decoder.with_node(id, [&](const YamlNode& node) {
        if (node.kind == NodeKind::sequence) {
            CommandsArray lines;
            for (NodeId item : node.items)
                if (auto line = decoder.text(item)) lines.push_back(std::move(*line));
            out.insert_or_assign(name, std::move(lines));
            return;
        }
        if (is_null(node)) {
            out.insert_or_assign(name, CommandsArray{});
            return;
        }
        if (node.kind == NodeKind::mapping && !decoder.keys_unique(node)) return;
        decoder.wrong_type(node, "types.CommandsArray");
    });
}

void decode_commands(NodeDecoder& decoder, NodeId id, Commands& out) {
    decoder.each_entry(id, "types.Commands", [&](const std::string& name, NodeId value) {
        decode_job(decoder, name, value, out);
    });
}

}  // namespace

std::expected<Config, std::string> decode_config(std::string_view yaml_text, const SecretFileReader& read_file) {
    auto tree = read_first_document(yaml_text);
    if (!tree) return std::unexpected(std::move(tree.error()));
    Config config;
    if (!tree->root) return config;

    NodeDecoder decoder(*tree);
    SettingFaults faults;
    SecretEntries secrets("");
    decoder.each_entry(*tree->root, "types.Config", [&](const std::string& key, NodeId value) {
        if (secrets.take(decoder, "secret", key, value, config.secret)) return;
        if (key == "listen")
            decode_text(decoder, value, config.listen);
        else if (key == "tg")
            decode_tg(decoder, value, config.tg, read_file, faults);
        else if (key == "commands")
            decode_commands(decoder, value, config.commands);
        else if (key == "limits")
            decode_limits(decoder, value, config.limits, faults);
        else if (key == "job_settings")
            decode_job_settings(decoder, value, config.job_settings, read_file, faults);
        else if (key == "runs")
            decode_runs(decoder, value, config.runs, read_file, faults);
        else if (key == "tls")
            decode_tls(decoder, value, config.tls, faults);
        else if (key == "trusted_proxies")
            decode_address_list(decoder, value, "trusted_proxies", config.trusted_proxies, faults);
        else if (key == "allow_from")
            decode_address_list(decoder, value, "allow_from", config.allow_from, faults);
    });
    secrets.settle(read_file, faults);
    if (auto error = decoder.error()) return std::unexpected(std::move(*error));
    if (auto fault = faults.first(config.commands)) return std::unexpected(std::move(*fault));
    return config;
}

const JobSettings& settings_of_job(const Config& config, const std::string& job) {
    static const JobSettings kDefaults;
    auto found = config.job_settings.find(job);
    return found == config.job_settings.end() ? kDefaults : found->second;
}

const std::string& secret_of_job(const Config& config, const JobSettings& settings) {
    return settings.secret ? *settings.secret : config.secret;
}

const AddressList* allow_list_of_job(const Config& config, const std::string& job) {
    const JobSettings& settings = settings_of_job(config, job);
    if (settings.allow_from) return &*settings.allow_from;
    return config.allow_from ? &*config.allow_from : nullptr;
}

}  // namespace jobhook
