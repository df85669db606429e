#include "config/yaml_tree.hpp"

#include <yaml.h>

#include <new>
#include <unordered_map>
#include <utility>

#include "config/yaml_scalar.hpp"

namespace jobhook {
namespace {

class Parser {
public:
    explicit Parser(std::string_view text) {
        if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
        // libyaml asserts on a null input, which an empty string_view may carry.
        const char* data = text.data() ? text.data() : "";
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(data),
                                     text.size());
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() { yaml_parser_delete(&parser_); }

    yaml_parser_t* get() { return &parser_; }

private:
    yaml_parser_t parser_{};
};

struct Event {
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { yaml_event_delete(&event); }

    yaml_event_t event{};
};

std::string text_of(const yaml_char_t* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

std::string short_tag(std::string tag) {
    constexpr std::string_view kLongPrefix = "tag:yaml.org,2002:";
    if (tag.starts_with(kLongPrefix)) tag.replace(0, kLongPrefix.size(), "!!");
    return tag;
}

// A scanner error carries the position where the token it was reading began (the key that lacks
// its ':', the quote that is never closed); a parser error the position of the token it did not
// expect. A reader error (bad encoding, control characters) carries only a byte offset.
std::string syntax_error(const yaml_parser_t& parser) {
    std::string where;
    if (parser.error == YAML_SCANNER_ERROR)
        where = "line " + std::to_string(parser.context_mark.line + 1) + ": ";
    else if (parser.error == YAML_PARSER_ERROR)
        where = "line " + std::to_string(parser.problem_mark.line + 1) + ": ";
    std::string problem = parser.problem ? parser.problem : "unknown problem parsing YAML content";
    return "yaml: " + where + problem;
}

class TreeBuilder {
public:
    // Adds the node an event opens, closes or stands for; returns an error text when it cannot.
    std::optional<std::string> add(const yaml_event_t& event) {
        YamlNode node;
        node.line = event.start_mark.line + 1;
        switch (event.type) {
            case YAML_SCALAR_EVENT: {
                const auto& scalar = event.data.scalar;
                node.value.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
                node.tag = scalar_tag(text_of(scalar.tag), scalar.style, node.value);
                push(std::move(node), scalar.anchor);
                return std::nullopt;
            }
            case YAML_SEQUENCE_START_EVENT:
                node.kind = NodeKind::sequence;
                node.tag = collection_tag(text_of(event.data.sequence_start.tag), "!!seq");
                return open(std::move(node), event.data.sequence_start.anchor);
            case YAML_MAPPING_START_EVENT:
                node.kind = NodeKind::mapping;
                node.tag = collection_tag(text_of(event.data.mapping_start.tag), "!!map");
                return open(std::move(node), event.data.mapping_start.anchor);
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                open_.pop_back();
                return std::nullopt;
            case YAML_ALIAS_EVENT: {
                node.kind = NodeKind::alias;
                node.value = text_of(event.data.alias.anchor);
                auto anchor = anchors_.find(node.value);
                if (anchor == anchors_.end())
                    return "yaml: unknown anchor '" + node.value + "' referenced";
                node.target = anchor->second;
                push(std::move(node), nullptr);
                return std::nullopt;
            }
            default: return std::nullopt;
        }
    }

    YamlTree take() { return std::move(tree_); }

private:
    static std::string scalar_tag(std::string explicit_tag, yaml_scalar_style_t style,
                                  std::string_view value) {
        // The non-specific tag "!" counts as no tag.
        if (!explicit_tag.empty() && explicit_tag != "!") return short_tag(std::move(explicit_tag));
        if (style != YAML_PLAIN_SCALAR_STYLE) return "!!str";
        if (value == "<<") return "!!merge";
        return std::string(resolve_plain_tag(value));
    }

    static std::string collection_tag(std::string explicit_tag, std::string_view plain) {
        if (!explicit_tag.empty() && explicit_tag != "!") return short_tag(std::move(explicit_tag));
        return std::string(plain);
    }

    NodeId push(YamlNode node, const yaml_char_t* anchor) {
        NodeId id = tree_.nodes.size();
        tree_.nodes.push_back(std::move(node));
        // Registered when the node starts, so that a later anchor of the same name takes over and
        // a node may hold an alias to itself.
        if (anchor) anchors_[text_of(anchor)] = id;
        if (open_.empty())
            tree_.root = id;
        else
            tree_.nodes[open_.back()].items.push_back(id);
        return id;
    }

    std::optional<std::string> open(YamlNode node, const yaml_char_t* anchor) {
        if (open_.size() == kMaxYamlDepth)
            return "yaml: line " + std::to_string(node.line) + ": exceeded max depth of " +
                   std::to_string(kMaxYamlDepth);
        open_.push_back(push(std::move(node), anchor));
        return std::nullopt;
    }

    YamlTree tree_;
    std::vector<NodeId> open_;  // the sequences and mappings not yet closed, innermost last
    std::unordered_map<std::string, NodeId> anchors_;
};

}  // namespace

std::expected<YamlTree, std::string> read_first_document(std::string_view text) {
    Parser parser(text);
    TreeBuilder builder;
    for (;;) {
        Event event;
        if (!yaml_parser_parse(parser.get(), &event.event))
            return std::unexpected(syntax_error(*parser.get()));
        switch (event.event.type) {
            case YAML_DOCUMENT_END_EVENT:
            case YAML_STREAM_END_EVENT: return builder.take();
            default:
                if (auto error = builder.add(event.event))
                    return std::unexpected(std::move(*error));
        }
    }
}

}  // namespace jobhook
