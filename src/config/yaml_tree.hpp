#pragma once
// The first document of a YAML text as a tree of nodes, read with libyaml's event parser. Nodes
// live in one deque (growing it never moves them, which for a file of many jobs costs more than
// reading it) and refer to each other by index, so an alias is a plain reference to the node
// its anchor names and nothing is ever copied or freed recursively.
#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jobhook {

using NodeId = std::size_t;

enum class NodeKind { scalar, sequence, mapping, alias };

struct YamlNode {
    NodeKind kind = NodeKind::scalar;
    // Short form ("!!str" for tag:yaml.org,2002:str). An explicit tag as written; otherwise
    // "!!seq", "!!map", and for a scalar "!!str" when quoted or a block scalar, "!!merge" for a
    // plain <<, and the tag its plain text resolves to for any other. Empty for an alias.
    std::string tag;
    // A scalar's text after quoting and escaping; an alias's anchor name; empty for a collection.
    std::string value;
    std::size_t line = 0;       // 1-based line where the node starts
    std::vector<NodeId> items;  // a sequence's items; a mapping's keys and values, alternating
    NodeId target = 0;          // for an alias: the node its anchor names
};

inline bool is_null(const YamlNode& node) {
    return node.kind == NodeKind::scalar && node.tag == "!!null";
}

struct YamlTree {
    std::deque<YamlNode> nodes;
    std::optional<NodeId> root;  // none when the text holds no document
};

// Sequences and mappings nest at most this deep.
inline constexpr std::size_t kMaxYamlDepth = 10000;

// Parses the text up to the end of its first document; later documents are not read. The error is
// "yaml: line N: <libyaml's problem>" for a syntax error (without "line N: " when libyaml gives no
// position), "yaml: unknown anchor 'a' referenced" for an alias to an undefined anchor, or
// "yaml: line N: exceeded max depth of 10000".
std::expected<YamlTree, std::string> read_first_document(std::string_view text);

}  // namespace jobhook
