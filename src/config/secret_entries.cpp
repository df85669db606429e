/*
 * Gathers the plain and the "_file" form of each secret key while a mapping is walked, and chooses
 * between them only in settle, because the two may come in either order. An entry's callback
 * refers to the caller's target, so that target must outlive the call of settle. Settle once,
 * after the walk, as it moves the texts out.
 */
#include "config/secret_entries.hpp"

#include "text/quote.hpp"

namespace jobhook {

bool SecretEntries::take(NodeDecoder& decoder, std::string_view name, const std::string& key, NodeId value,
                         std::string& out) {
    return take_into(decoder, name, key, value, [&out](std::string secret) { out = std::move(secret); });
}

bool SecretEntries::take(NodeDecoder& decoder, std::string_view name, const std::string& key, NodeId value,
                         std::optional<std::string>& out) {
    return take_into(decoder, name, key, value, [&out](std::string secret) { out = std::move(secret); });
}

bool SecretEntries::take_into(NodeDecoder& decoder, std::string_view name, const std::string& key, NodeId value,
                              std::function<void(std::string)> assign) {
    const bool as_text = key == name;
    // 5 is the length of "_file". The exact size makes prefix and suffix meet without a gap: for
    // the name "token" only the 10 characters of "token_file" match, and "operator_token_file"
    // does not.
    if (!as_text && !(key.size() == name.size() + 5 && key.starts_with(name) && key.ends_with("_file"))) return false;
    Entry* entry = nullptr;
    for (Entry& known : entries_)
        if (known.name == name) entry = &known;
    if (!entry) entry = &entries_.emplace_back(Entry{std::string(name), {}, {}, std::move(assign)});
    // A null still creates the entry but fills neither form, so settle passes over it.
    if (auto text = decoder.text(value)) (as_text ? entry->text : entry->file) = std::move(*text);
    return true;
}

void SecretEntries::settle(const SecretFileReader& read_file, SettingFaults& faults) {
    for (Entry& entry : entries_) {
        const std::string path = prefix_ + entry.name;
        if (entry.text && entry.file) {
            faults.add(path + ": give " + entry.name + " or " + entry.name + "_file, not both");
        } else if (entry.text) {
            entry.assign(std::move(*entry.text));
        } else if (entry.file) {
            auto content = read_file(*entry.file);
            // Only a file's content is trimmed; a secret written in the configuration is assigned
            // as it stands.
            if (content)
                entry.assign(std::string(without_trailing_space(*content)));
            else
                faults.add(path + "_file: cannot read " + quote_text(*entry.file) + ": " + content.error());
        }
    }
}

}  // namespace jobhook
