#pragma once
// Walks a YAML tree on behalf of the record decoders: follows aliases and merge keys, checks for
// repeated keys, and collects the errors of wrong types and repeated keys in the order it meets
// them. A few faults (a bad merge value, an alias that merges a mapping into itself, excessive
// aliasing) stop the walk at once instead.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/yaml_tree.hpp"

namespace jobhook {

class NodeDecoder {
public:
    explicit NodeDecoder(const YamlTree& tree) : tree_(tree) {}

    using EntryVisitor = std::function<void(const std::string& key, NodeId value)>;

    // Calls `body` with the node that `id` stands for, following an alias. A !!binary scalar whose
    // text is not base64 stops the walk instead, whatever the node was meant for.
    template <class Body>
    void with_node(NodeId id, Body&& body) {
        if (!step()) return;
        const YamlNode& node = tree_.nodes[id];
        if (node.kind != NodeKind::alias) {
            if (binary_valid(node)) body(node);
            return;
        }
        ++alias_depth_;
        if (step() && binary_valid(tree_.nodes[node.target])) body(tree_.nodes[node.target]);
        --alias_depth_;
    }

    // Decodes node `id` as the record or map called `type` (a null leaves it as it is): calls
    // `visit` with the text and the value of every entry whose key is a non-null scalar, first the
    // mapping's own entries, then the merged ones whose keys were not seen yet.
    void each_entry(NodeId id, std::string_view type, const EntryVisitor& visit);

    // The text of the scalar that `id` stands for (a !!binary scalar's bytes); none for a null or,
    // with an error naming `type` as the target, a collection.
    std::optional<std::string> text(NodeId id, std::string_view type = "string");

    // The signed 64-bit integer of an !!int or !!float scalar, a float cut toward zero; none for a
    // null or, with an error, anything else.
    std::optional<std::int64_t> int64(NodeId id);

    // The value of a !!bool scalar; none for a null or, with an error, anything else.
    std::optional<bool> boolean(NodeId id);

    // The texts of a list of scalars, a null item as the empty text; none for a null or, with an
    // error naming `type` ("[]string"), anything but a list.
    std::optional<std::vector<std::string>> text_list(NodeId id, std::string_view type);

    // Records "cannot unmarshal" for `node` meant for the type `type`.
    void wrong_type(const YamlNode& node, std::string_view type);

    // Records every repeated key of the mapping; true when there is none.
    bool keys_unique(const YamlNode& mapping);

    // The error text of the whole walk: the fault that stopped it, or all collected errors under
    // "yaml: unmarshal errors:"; none when the walk went through cleanly.
    std::optional<std::string> error() const;

private:
    bool step();
    bool binary_valid(const YamlNode& node);
    void stop(std::string message);
    std::optional<NodeId> own_entries(const YamlNode& mapping,
                                      std::unordered_set<std::string>* seen_keys,
                                      const EntryVisitor& visit);
    void merged_entries(const YamlNode& mapping, NodeId merge, const EntryVisitor& visit);

    const YamlTree& tree_;
    std::vector<std::string> errors_;
    std::optional<std::string> fatal_;
    std::size_t steps_ = 0;
    std::size_t alias_steps_ = 0;  // steps taken inside the expansion of an alias
    std::size_t alias_depth_ = 0;
};

}  // namespace jobhook
