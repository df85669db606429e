/*
 * Reads text, integers, booleans, lists and mapping entries out of YAML nodes, writing down what
 * does not fit. The readers hand a lambda to with_node, which counts the step, follows an alias
 * and runs it on the real node. For a mapping, each_entry checks the keys, has own_entries visit
 * the direct entries, then merged_entries those behind `<<`. All share one error list, one fatal
 * message and the step counters, and error() gives the outcome once the walk is over.
 */
#include "config/yaml_decoder.hpp"

#include <unordered_map>
#include <utility>

#include "config/yaml_scalar.hpp"
#include "text/base64.hpp"
#include "text/quote.hpp"

namespace jobhook {
namespace {

// A few anchors that alias each other through merge keys can stand for billions of nodes. Up to
// 400,000 steps, 99% of them may come from expanding aliases; the share falls to 10% at 4,000,000.
double allowed_alias_ratio(std::size_t steps) {
    constexpr double kLow = 400000, kHigh = 4000000;
    if (steps <= kLow) return 0.99;
    if (steps >= kHigh) return 0.10;
    // Falls in a straight line between the two bounds: at 2,200,000 steps, halfway, the share is
    // 0.99 - 0.89 * 0.5 = 0.545.
    return 0.99 - 0.89 * ((static_cast<double>(steps) - kLow) / (kHigh - kLow));
}

}  // namespace

void NodeDecoder::each_entry(NodeId id, std::string_view type, const EntryVisitor& visit) {
    with_node(id, [&](const YamlNode& node) {
        if (node.kind == NodeKind::scalar) {
            if (!is_null(node)) wrong_type(node, type);
            return;
        }
        if (node.kind != NodeKind::mapping) {
            wrong_type(node, type);
            return;
        }
        if (!keys_unique(node)) return;
        if (auto merge = own_entries(node, nullptr, visit)) merged_entries(node, *merge, visit);
    });
}

std::optional<std::string> NodeDecoder::text(NodeId id, std::string_view type) {
    std::optional<std::string> text;
    with_node(id, [&](const YamlNode& node) {
        if (node.kind == NodeKind::scalar) {
            // with_node has already run binary_valid on this node, so decode_base64 yields a value
            // here.
            if (node.tag == "!!binary")
                text = decode_base64(node.value);
            else if (!is_null(node))
                text = node.value;
            return;
        }
        // Repeated keys are reported in place of the type error, not along with it.
        if (node.kind == NodeKind::mapping && !keys_unique(node)) return;
        wrong_type(node, type);
    });
    return text;
}

std::optional<std::int64_t> NodeDecoder::int64(NodeId id) {
    std::optional<std::int64_t> number;
    with_node(id, [&](const YamlNode& node) {
        if (node.kind == NodeKind::scalar) {
            if (is_null(node)) return;
            if (node.tag == "!!int" || node.tag == "!!float") {
                // A number outside the 64-bit range gives none and falls through to the type
                // error, which shows 9223372036854775808 as `9223372...`.
                number = scalar_to_int64(node.value);
                if (number) return;
            }
        } else if (node.kind == NodeKind::mapping && !keys_unique(node)) {
            return;
        }
        wrong_type(node, "int64");
    });
    return number;
}

std::optional<bool> NodeDecoder::boolean(NodeId id) {
    std::optional<bool> value;
    with_node(id, [&](const YamlNode& node) {
        if (is_null(node)) return;
        if (node.kind == NodeKind::scalar && node.tag == "!!bool") {
            value = !node.value.empty() && (node.value[0] == 't' || node.value[0] == 'T');
            return;
        }
        if (node.kind == NodeKind::mapping && !keys_unique(node)) return;
        wrong_type(node, "bool");
    });
    return value;
}

std::optional<std::vector<std::string>> NodeDecoder::text_list(NodeId id, std::string_view type) {
    std::optional<std::vector<std::string>> texts;
    with_node(id, [&](const YamlNode& node) {
        if (is_null(node)) return;
        if (node.kind == NodeKind::sequence) {
            texts.emplace();
            // An item without text still takes its place as an empty string, so positions hold:
            // [a, ~, {b: 1}] becomes "a", "", "" with one error for the mapping.
            for (NodeId item : node.items) texts->push_back(text(item).value_or(std::string()));
            return;
        }
        if (node.kind == NodeKind::mapping && !keys_unique(node)) return;
        wrong_type(node, type);
    });
    return texts;
}

void NodeDecoder::wrong_type(const YamlNode& node, std::string_view type) {
    std::string value;
    if (node.kind == NodeKind::scalar)
        value = node.value.size() > 10 ? " `" + node.value.substr(0, 7) + "...`"
                                       : " `" + node.value + "`";
    errors_.push_back("line " + std::to_string(node.line) + ": cannot unmarshal " + node.tag +
                      value + " into " + std::string(type));
}

bool NodeDecoder::keys_unique(const YamlNode& mapping) {
    // Two keys are the same when they are of one kind with the same text (an alias: its anchor's
    // name). Every pair of equal keys is an error, ordered by the first key, then the second.
    auto identity = [&](NodeId key) {
        // The kind goes in front so that a scalar `a` and an alias `*a` do not count as the same
        // key.
        const YamlNode& node = tree_.nodes[key];
        return static_cast<char>('0' + static_cast<int>(node.kind)) + node.value;
    };
    std::unordered_map<std::string, std::vector<NodeId>> equal_keys;
    std::size_t key_count = mapping.items.size() / 2;
    for (std::size_t i = 0; i < key_count; ++i)
        equal_keys[identity(mapping.items[2 * i])].push_back(mapping.items[2 * i]);
    if (equal_keys.size() == key_count) return true;

    std::unordered_map<std::string, std::size_t> met;
    for (std::size_t i = 0; i < key_count; ++i) {
        std::string id = identity(mapping.items[2 * i]);
        const std::vector<NodeId>& same = equal_keys[id];
        const YamlNode& first = tree_.nodes[mapping.items[2 * i]];
        for (std::size_t j = ++met[id]; j < same.size(); ++j) {
            const YamlNode& later = tree_.nodes[same[j]];
            errors_.push_back("line " + std::to_string(later.line) + ": mapping key " +
                              quote_text(later.value) + " already defined at line " +
                              std::to_string(first.line));
        }
    }
    return false;
}

std::optional<std::string> NodeDecoder::error() const {
    if (fatal_) return fatal_;
    if (errors_.empty()) return std::nullopt;
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& error : errors_) text += "\n  " + error;
    return text;
}

bool NodeDecoder::step() {
    // Once a fatal fault is set, no step is granted, so later reads return without touching a node
    // and the walk winds down.
    if (fatal_) return false;
    ++steps_;
    if (alias_depth_ > 0) ++alias_steps_;
    // Both floors keep small documents from tripping the ratio. At 2,000 steps the share allowed
    // is 0.99: 1,981 alias steps (0.9905) stop the walk, 1,979 do not.
    if (alias_steps_ > 100 && steps_ > 1000 &&
        static_cast<double>(alias_steps_) / static_cast<double>(steps_) >
            allowed_alias_ratio(steps_)) {
        stop("yaml: document contains excessive aliasing");
        return false;
    }
    return true;
}

bool NodeDecoder::binary_valid(const YamlNode& node) {
    if (node.kind != NodeKind::scalar || node.tag != "!!binary" || decode_base64(node.value)) return true;
    stop("yaml: !!binary value contains invalid base64 data");
    return false;
}

void NodeDecoder::stop(std::string message) {
    if (!fatal_) fatal_ = std::move(message);
}

// Visits the direct entries and returns the value of `<<` for the caller to expand afterwards, so
// direct entries come first even when `<<` is written above them. Call it only after keys_unique
// has passed the mapping, since a second `<<` would replace the first here.
std::optional<NodeId> NodeDecoder::own_entries(const YamlNode& mapping,
                                               std::unordered_set<std::string>* seen_keys,
                                               const EntryVisitor& visit) {
    std::optional<NodeId> merge;
    for (std::size_t i = 0; i + 1 < mapping.items.size() && !fatal_; i += 2) {
        const YamlNode& key = tree_.nodes[mapping.items[i]];
        if (key.kind == NodeKind::scalar && key.tag == "!!merge" && key.value == "<<") {
            merge = mapping.items[i + 1];
            continue;
        }
        std::optional<std::string> name = text(mapping.items[i]);
        if (!name || (seen_keys && !seen_keys->insert(*name).second)) continue;
        visit(*name, mapping.items[i + 1]);
    }
    if (fatal_) return std::nullopt;
    return merge;
}

void NodeDecoder::merged_entries(const YamlNode& mapping, NodeId merge, const EntryVisitor& visit) {
    // A key counts once: the mapping's own keys first, then each merged mapping's in turn.
    std::unordered_set<std::string> seen_keys;
    for (std::size_t i = 0; i < mapping.items.size(); i += 2) {
        // Keys are read straight from the tree because own_entries has already taken them through
        // text(); doing that again would repeat its errors and add steps.
        const YamlNode* key = &tree_.nodes[mapping.items[i]];
        if (key->kind == NodeKind::alias) key = &tree_.nodes[key->target];
        if (key->kind == NodeKind::scalar && !is_null(*key)) seen_keys.insert(key->value);
    }

    // Merged mappings are taken depth first, without recursion: a merged mapping's own entries,
    // then the mappings it merges, then the next mapping of the list. `chain` holds the mappings
    // whose merges are being taken, outermost first, to catch one that merges itself.
    struct Link {
        const YamlNode* mapping;
        bool via_alias;
    };
    struct Pending {
        NodeId node;
        std::size_t depth;  // length of the chain up to the mapping that merges this node
        bool listed;        // an item of a merge list
    };
    // Say M merges [A, B] and A merges C. B and A go on `pending` at depth 1, A on top; A is
    // visited and pushes C at depth 2; then come C and B, the chain being cut back to M for B. On
    // a shared key A wins over C, and C over B.
    std::vector<Link> chain{{&mapping, false}};
    std::unordered_set<const YamlNode*> on_chain{&mapping};
    std::vector<Pending> pending{{merge, 1, false}};
    while (!pending.empty() && step()) {
        Pending next = pending.back();
        pending.pop_back();
        while (chain.size() > next.depth) {
            on_chain.erase(chain.back().mapping);
            chain.pop_back();
        }
        const YamlNode& node = tree_.nodes[next.node];
        // Just one level of list is opened: a list inside a list, or an alias to a list, ends at
        // the mapping check below.
        if (node.kind == NodeKind::sequence && !next.listed) {
            for (auto item = node.items.rbegin(); item != node.items.rend(); ++item)
                pending.push_back({*item, next.depth, true});
            continue;
        }
        const YamlNode& source = node.kind == NodeKind::alias ? tree_.nodes[node.target] : node;
        if (source.kind != NodeKind::mapping)
            return stop("yaml: map merge requires map or sequence of maps as the value");
        // Only mappings still being merged count, so naming one anchor twice side by side, as in
        // [*a, *a], is no fault.
        if (on_chain.contains(&source))
            return stop("yaml: anchor '" + node.value + "' value contains itself");

        // Inherited along the chain: what an aliased mapping merges counts as alias expansion even
        // if written in place.
        bool via_alias = chain.back().via_alias || node.kind == NodeKind::alias;
        chain.push_back({&source, via_alias});
        on_chain.insert(&source);
        if (via_alias) ++alias_depth_;
        std::optional<NodeId> nested;
        if (step() && keys_unique(source)) nested = own_entries(source, &seen_keys, visit);
        if (via_alias) --alias_depth_;
        // The chain now ends in `source`, so this depth keeps `source` on it while its own merge
        // is taken.
        if (nested) pending.push_back({*nested, chain.size(), false});
    }
}

}  // namespace jobhook
