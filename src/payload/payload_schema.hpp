#pragma once
// The tables of the push payload: for each kind of object, the keys that are read and the JSON
// type each value must have.
#include <span>
#include <string_view>

namespace jobhook {

enum class ObjectKind { payload, commit, person, verification, account, repository, permission };

enum class ValueType {
    text,        // a JSON string
    boolean,     // true or false
    integer,     // a number without fraction or exponent, in the signed 64-bit range
    timestamp,   // a JSON string holding an RFC 3339 date and time, taken literally
    text_list,    // an array of strings
    object,      // an object of `Field::kind`
    object_list,  // an array of objects of `Field::kind`
};

// What the service takes from a field; every other field is only checked.
enum class FieldUse {
    none,
    commit_list,
    commit_message,
    secret,
    ref,
    before,
    after,
    repository,  // the top-level `repository`, whose `full_name` is kept
    pusher,      // the top-level `pusher`, whose `login` is kept
    full_name,   // a repository's `full_name`: kept for the top-level repository only
    login,       // an account's `login`: kept for the pusher only
};

struct Field {
    std::string_view name;
    ValueType type;
    ObjectKind kind = ObjectKind::payload;  // for Object and ObjectList
    FieldUse use = FieldUse::none;
};

std::span<const Field> fields_of(ObjectKind kind);

// The field of that kind named exactly `name`, or null.
const Field* find_field(ObjectKind kind, std::string_view name);

// "string", "array of strings", ...: the type as named in messages about a payload.
std::string_view type_name(ValueType type);

}  // namespace jobhook
