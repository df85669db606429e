#pragma once
// The records of the configuration file and their decoding from YAML.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace jobhook {

// A job's command lines, in the order of the file. May be empty.
using CommandsArray = std::vector<std::string>;
// Job name to command lines. Names are unique; the order carries no meaning.
using Commands = std::map<std::string, CommandsArray>;

struct Tg {
    std::int64_t Channel = 0;  // YAML key `channel`: the chat; 0 switches announcements off
    std::string Apikey;        // YAML key `apikey`: the bot token; empty switches announcements off
};

struct Config {
    std::string Listen;            // YAML key `listen`: host:port; empty means port 80 on all addresses
    ::jobhook::Tg Tg;              // YAML key `tg`
    ::jobhook::Commands Commands;  // YAML key `commands`
    // YAML key `secret`: when set, a job runs only for a request that proves it comes from the
    // git server (a signature of its payload, or the payload's own secret).
    std::string Secret;
};

// Decodes the first YAML document of a configuration file. On failure the error is the text that
// start-up logs unchanged: "yaml: line N: <problem>" for a syntax error, or "yaml: unmarshal errors:"
// followed by one "\n  line N: ..." per wrong type or repeated key found in the whole document.
std::expected<Config, std::string> decode_config(std::string_view yaml_text);

}  // namespace jobhook
