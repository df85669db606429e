#include "payload/lenient_reader.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/stream_parser.hpp>

#include "payload/json_text.hpp"
#include "payload/payload_reader.hpp"

namespace jobhook {

namespace {

namespace json = boost::json;

// The value at `key` of an object, or null when the object has none.
const json::value* member(const json::value* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    return object->as_object().if_contains(key);
}

// The text of a string value, U+FFFD for what is not UTF-8; empty for anything else.
std::string text_of(const json::value* value) {
    std::string text;
    if (value != nullptr && value->is_string()) append_valid_utf8(text, value->get_string());
    return text;
}

void read_commits(const json::value* commits, std::string& list) {
    if (commits == nullptr || !commits->is_array()) return;
    bool first = true;
    for (const json::value& commit : commits->get_array()) {
        if (!commit.is_object()) continue;
        if (!first) list += '\n';
        first = false;
        list += text_of(member(&commit, "message"));
    }
}

}  // namespace

std::expected<PushPayload, std::string> read_lenient_payload(std::string text, PayloadShape shape,
                                                             MemoryAllowance* allowance) {
    replace_unpaired_surrogate_escapes(text);
    json::parse_options options;
    options.max_depth = kPayloadNestingLimit;
    options.allow_invalid_utf8 = true;
    // The document (one arena, so that a payload of many small values is read without an
    // allocation for each) and the reader's own stack of unfinished values both count against
    // the allowance: a document of many tiny values takes several times its text.
    CountedMemory counted(allowance);
    json::monotonic_resource arena(1024, json::storage_ptr(&counted));
    json::stream_parser parser(json::storage_ptr(&counted), options);
    parser.reset(json::storage_ptr(&arena));
    json::error_code error;
    parser.write(text, error);
    if (!error) parser.finish(error);
    json::value document = error ? json::value() : parser.release();
    if (error) return std::unexpected(error.message());
    if (document.is_null()) return PushPayload{};
    if (!document.is_object()) return std::unexpected("expected an object at the top level");

    const json::value* top = &document;
    PushPayload payload;
    read_commits(member(top, "commits"), payload.commit_list);
    payload.secret = text_of(member(top, "secret"));
    payload.ref = text_of(member(top, "ref"));
    payload.before = text_of(member(top, "before"));
    payload.after = text_of(member(top, "after"));
    if (const json::value* deleted = member(top, "deleted"); deleted && deleted->is_bool())
        payload.deleted = deleted->get_bool();
    if (shape == PayloadShape::gitlab) {
        payload.pusher = text_of(member(top, "user_username"));
        payload.repository = text_of(member(member(top, "project"), "path_with_namespace"));
    } else {
        payload.pusher = text_of(member(member(top, "pusher"), "name"));
        payload.repository = text_of(member(member(top, "repository"), "full_name"));
    }
    return payload;
}

}  // namespace jobhook
