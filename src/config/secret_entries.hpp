#pragma once
// Decoding of the keys that hold a secret, each written as `<key>: TEXT` or `<key>_file: PATH`.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/secret_file.hpp"
#include "config/settings_decoder.hpp"
#include "config/yaml_decoder.hpp"

namespace jobhook {

// The secret keys of one mapping, collected while its entries are visited and settled once they
// all have been: a key given in both forms, or a file that cannot be read, is a fault naming the
// key ("secret: give secret or secret_file, not both", "tg.apikey_file: cannot read \"/x\": ...").
// A fault never shows a secret's text.
class SecretEntries {
public:
    explicit SecretEntries(std::string path_prefix) : prefix_(std::move(path_prefix)) {}

    // Takes the entry when its key is `name` or `name` + "_file", true when it did; the secret
    // goes to `out` when settled, which a null or an absent key leaves as it is.
    bool take(NodeDecoder& decoder, std::string_view name, const std::string& key, NodeId value, std::string& out);
    bool take(NodeDecoder& decoder, std::string_view name, const std::string& key, NodeId value,
              std::optional<std::string>& out);

    void settle(const SecretFileReader& read_file, SettingFaults& faults);

private:
    struct Entry {
        std::string name;
        std::optional<std::string> text;
        std::optional<std::string> file;
        std::function<void(std::string)> assign;
    };
    bool take_into(NodeDecoder& decoder, std::string_view name, const std::string& key, NodeId value,
                   std::function<void(std::string)> assign);

    std::string prefix_;
    std::vector<Entry> entries_;
};

}  // namespace jobhook
