#pragma once
// The tables of the push payload: for each kind of object, the keys that are read and the JSON
// type each value must have.
#include <span>
#include <string_view>

namespace jobhook {

enum class ObjectKind { Payload, Commit, Person, Verification, Account, Repository, Permission };

enum class ValueType {
    Text,        // a JSON string
    Boolean,     // true or false
    Integer,     // a number without fraction or exponent, in the signed 64-bit range
    Timestamp,   // a JSON string holding an RFC 3339 date and time, taken literally
    TextList,    // an array of strings
    Object,      // an object of `Field::kind`
    ObjectList,  // an array of objects of `Field::kind`
};

// What the service takes from a field; every other field is only checked.
enum class FieldUse {
    None,
    CommitList,
    CommitMessage,
    Secret,
    Ref,
    Before,
    After,
    Repository,  // the top-level `repository`, whose `full_name` is kept
    Pusher,      // the top-level `pusher`, whose `login` is kept
    FullName,    // a repository's `full_name`: kept for the top-level repository only
    Login,       // an account's `login`: kept for the pusher only
};

struct Field {
    std::string_view name;
    ValueType type;
    ObjectKind kind = ObjectKind::Payload;  // for Object and ObjectList
    FieldUse use = FieldUse::None;
};

std::span<const Field> fields_of(ObjectKind kind);

// The field of that kind named exactly `name`, or null.
const Field* find_field(ObjectKind kind, std::string_view name);

// "string", "array of strings", ...: the type as named in messages about a payload.
std::string_view type_name(ValueType type);

}  // namespace jobhook
