/*
 * Decides from the body of a getMe answer whether the bot token is good. The body is parsed
 * without exceptions, its top-level fields are checked against one table and the fields of
 * `result` against another, and the first mismatch ends the check with false.
 */
#include "notify/bot_api_answer.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace jobhook {

namespace {

namespace json = boost::json;

enum class Type { boolean, integer, string, object };

struct KnownField {
    std::string_view name;
    Type type;
};

// `result` is not listed: a listed field may be missing or null, while confirms_bot_token needs
// `result` to be there and to be an object.
constexpr KnownField kResponseFields[] = {
    {"ok", Type::boolean},
    {"description", Type::string},
    {"error_code", Type::integer},
    {"parameters", Type::object},
};

constexpr KnownField kUserFields[] = {
    {"id", Type::integer},
    {"is_bot", Type::boolean},
    {"first_name", Type::string},
    {"last_name", Type::string},
    {"username", Type::string},
    {"language_code", Type::string},
    {"is_premium", Type::boolean},
    {"added_to_attachment_menu", Type::boolean},
    {"can_join_groups", Type::boolean},
    {"can_read_all_group_messages", Type::boolean},
    {"supports_inline_queries", Type::boolean},
    {"can_connect_to_business", Type::boolean},
    {"has_main_web_app", Type::boolean},
};

bool has_type(const json::value& value, Type type) {
    switch (type) {
        case Type::boolean: return value.is_bool();
        // The parser stores 400 as int64, but 400.0 as a double and a number above the int64 range
        // as uint64, so both of those fail here.
        case Type::integer: return value.is_int64();
        case Type::string: return value.is_string();
        case Type::object: return value.is_object();
    }
    return false;
}

// Every known field that is present and not null has its type.
template <std::size_t N>
bool fields_have_types(const json::object& object, const KnownField (&fields)[N]) {
    // The loop runs over the table and not the object, so fields that the table doesn't name are
    // ignored.
    for (const KnownField& field : fields) {
        const json::value* value = object.if_contains(field.name);
        if (value != nullptr && !value->is_null() && !has_type(*value, field.type)) return false;
    }
    return true;
}

}  // namespace

bool confirms_bot_token(std::string_view get_me_answer) {
    boost::system::error_code ec;
    json::value answer = json::parse(get_me_answer, ec);
    if (ec || !answer.is_object()) return false;

    const json::object& response = answer.get_object();
    if (!fields_have_types(response, kResponseFields)) return false;
    const json::value* ok = response.if_contains("ok");
    // The table check lets a missing or null `ok` through, so its type is tested again before
    // get_bool.
    if (ok == nullptr || !ok->is_bool() || !ok->get_bool()) return false;

    const json::value* result = response.if_contains("result");
    return result != nullptr && result->is_object() && fields_have_types(result->get_object(), kUserFields);
}

}  // namespace jobhook
