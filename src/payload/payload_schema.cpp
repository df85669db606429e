/*
 * Constant tables describe the objects of a push payload, and the lookups below read them by kind
 * and key. An object or object_list entry names the kind of its value, so a reader can start at
 * ObjectKind::payload and pass each entry's kind on to the next find_field. The kinds form a
 * cycle, since a repository's parent is a repository again: the depth of a walk comes from the
 * payload, not from the tables.
 */
#include "payload/payload_schema.hpp"

#include <algorithm>

namespace jobhook {

namespace {

using enum ValueType;

// Entries are positional: name, type, kind, use. A text entry with a use has to fill in a kind as
// well; ObjectKind::payload there is just the default spelled out, not a nested payload.
constexpr Field kPayloadFields[] = {
    {"secret", text, ObjectKind::payload, FieldUse::secret},
    {"ref", text, ObjectKind::payload, FieldUse::ref},
    {"before", text, ObjectKind::payload, FieldUse::before},
    {"after", text, ObjectKind::payload, FieldUse::after},
    {"compare_url", text},
    {"commits", object_list, ObjectKind::commit, FieldUse::commit_list},
    {"head_commit", object, ObjectKind::commit},
    {"repository", object, ObjectKind::repository, FieldUse::repository},
    {"pusher", object, ObjectKind::account, FieldUse::pusher},
    {"sender", object, ObjectKind::account},
};

constexpr Field kCommitFields[] = {
    {"id", text},
    {"message", text, ObjectKind::payload, FieldUse::commit_message},
    {"url", text},
    {"author", object, ObjectKind::person},
    {"committer", object, ObjectKind::person},
    {"verification", object, ObjectKind::verification},
    {"timestamp", timestamp},
    {"added", text_list},
    {"removed", text_list},
    {"modified", text_list},
};

constexpr Field kPersonFields[] = {
    {"name", text},
    {"email", text},
    {"username", text},
};

constexpr Field kVerificationFields[] = {
    {"verified", boolean},
    {"reason", text},
    {"signature", text},
    {"payload", text},
};

// Shared by a repository's owner, the pusher and the sender, so the login mark comes back for all
// three and does not tell by itself whose login was read.
constexpr Field kAccountFields[] = {
    {"id", integer},
    {"login", text, ObjectKind::payload, FieldUse::login},
    {"full_name", text},
    {"email", text},
    {"avatar_url", text},
    {"language", text},
    {"is_admin", boolean},
};

// The parent entry leads back to this same table, so the full_name mark turns up again at each
// level of nesting.
constexpr Field kRepositoryFields[] = {
    {"id", integer},
    {"owner", object, ObjectKind::account},
    {"name", text},
    {"full_name", text, ObjectKind::payload, FieldUse::full_name},
    {"description", text},
    {"empty", boolean},
    {"private", boolean},
    {"fork", boolean},
    {"parent", object, ObjectKind::repository},
    {"mirror", boolean},
    {"size", integer},
    {"html_url", text},
    {"ssh_url", text},
    {"clone_url", text},
    {"website", text},
    {"stars_count", integer},
    {"forks_count", integer},
    {"watchers_count", integer},
    {"open_issues_count", integer},
    {"default_branch", text},
    {"archived", boolean},
    {"created_at", timestamp},
    {"updated_at", timestamp},
    {"permissions", object, ObjectKind::permission},
    {"has_issues", boolean},
    {"has_wiki", boolean},
    {"has_pull_requests", boolean},
    {"ignore_whitespace_conflicts", boolean},
    {"allow_merge_commits", boolean},
    {"allow_rebase", boolean},
    {"allow_rebase_explicit", boolean},
    {"allow_squash_merge", boolean},
    {"avatar_url", text},
};

constexpr Field kPermissionFields[] = {
    {"admin", boolean},
    {"push", boolean},
    {"pull", boolean},
};

}  // namespace

std::span<const Field> fields_of(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::payload: return kPayloadFields;
        case ObjectKind::commit: return kCommitFields;
        case ObjectKind::person: return kPersonFields;
        case ObjectKind::verification: return kVerificationFields;
        case ObjectKind::account: return kAccountFields;
        case ObjectKind::repository: return kRepositoryFields;
        case ObjectKind::permission: return kPermissionFields;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so that a
    // compiler can warn when a new kind lacks its case.
    return {};
}

// Names are compared byte for byte: "ref" is found among the payload's fields, "Ref" is not.
const Field* find_field(ObjectKind kind, std::string_view name) {
    auto fields = fields_of(kind);
    auto found = std::ranges::find(fields, name, &Field::name);
    // Points into the static table, not into the local span, so the result stays valid after the
    // call.
    return found == fields.end() ? nullptr : &*found;
}

std::string_view type_name(ValueType type) {
    switch (type) {
        case text: return "string";
        case boolean: return "boolean";
        case integer: return "integer";
        case timestamp: return "RFC 3339 timestamp";
        case text_list: return "array of strings";
        case object: return "object";
        case object_list: return "array of objects";
    }
    return "value";
}

}  // namespace jobhook
