#include "notify/bot_api_answer.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace jobhook {

namespace {

namespace json = boost::json;

enum class Type { Boolean, Integer, String, Object };

struct KnownField {
    std::string_view name;
    Type type;
};

constexpr KnownField kResponseFields[] = {
    {"ok", Type::Boolean},
    {"description", Type::String},
    {"error_code", Type::Integer},
    {"parameters", Type::Object},
};

constexpr KnownField kUserFields[] = {
    {"id", Type::Integer},
    {"is_bot", Type::Boolean},
    {"first_name", Type::String},
    {"last_name", Type::String},
    {"username", Type::String},
    {"language_code", Type::String},
    {"is_premium", Type::Boolean},
    {"added_to_attachment_menu", Type::Boolean},
    {"can_join_groups", Type::Boolean},
    {"can_read_all_group_messages", Type::Boolean},
    {"supports_inline_queries", Type::Boolean},
    {"can_connect_to_business", Type::Boolean},
    {"has_main_web_app", Type::Boolean},
};

bool has_type(const json::value& value, Type type) {
    switch (type) {
        case Type::Boolean: return value.is_bool();
        case Type::Integer: return value.is_int64();
        case Type::String: return value.is_string();
        case Type::Object: return value.is_object();
    }
    return false;
}

// Every known field that is present and not null has its type.
template <std::size_t N>
bool fields_have_types(const json::object& object, const KnownField (&fields)[N]) {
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
    if (ok == nullptr || !ok->is_bool() || !ok->get_bool()) return false;

    const json::value* result = response.if_contains("result");
    return result != nullptr && result->is_object() && fields_have_types(result->get_object(), kUserFields);
}

bool answer_is_ok(std::string_view answer) {
    boost::system::error_code error;
    json::value parsed = json::parse(answer, error);
    if (error || !parsed.is_object()) return false;
    const json::value* ok = parsed.get_object().if_contains("ok");
    return ok && ok->is_bool() && ok->get_bool();
}

}  // namespace jobhook
