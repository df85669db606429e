#include "payload/payload_schema.hpp"

#include <algorithm>

namespace jobhook {

namespace {

using enum ValueType;

constexpr Field kPayloadFields[] = {
    {"secret", Text, ObjectKind::Payload, FieldUse::Secret},
    {"ref", Text, ObjectKind::Payload, FieldUse::Ref},
    {"before", Text, ObjectKind::Payload, FieldUse::Before},
    {"after", Text, ObjectKind::Payload, FieldUse::After},
    {"compare_url", Text},
    {"commits", ObjectList, ObjectKind::Commit, FieldUse::CommitList},
    {"head_commit", Object, ObjectKind::Commit},
    {"repository", Object, ObjectKind::Repository, FieldUse::Repository},
    {"pusher", Object, ObjectKind::Account, FieldUse::Pusher},
    {"sender", Object, ObjectKind::Account},
};

constexpr Field kCommitFields[] = {
    {"id", Text},
    {"message", Text, ObjectKind::Payload, FieldUse::CommitMessage},
    {"url", Text},
    {"author", Object, ObjectKind::Person},
    {"committer", Object, ObjectKind::Person},
    {"verification", Object, ObjectKind::Verification},
    {"timestamp", Timestamp},
    {"added", TextList},
    {"removed", TextList},
    {"modified", TextList},
};

constexpr Field kPersonFields[] = {
    {"name", Text},
    {"email", Text},
    {"username", Text},
};

constexpr Field kVerificationFields[] = {
    {"verified", Boolean},
    {"reason", Text},
    {"signature", Text},
    {"payload", Text},
};

constexpr Field kAccountFields[] = {
    {"id", Integer},
    {"login", Text, ObjectKind::Payload, FieldUse::Login},
    {"full_name", Text},
    {"email", Text},
    {"avatar_url", Text},
    {"language", Text},
    {"is_admin", Boolean},
};

constexpr Field kRepositoryFields[] = {
    {"id", Integer},
    {"owner", Object, ObjectKind::Account},
    {"name", Text},
    {"full_name", Text, ObjectKind::Payload, FieldUse::FullName},
    {"description", Text},
    {"empty", Boolean},
    {"private", Boolean},
    {"fork", Boolean},
    {"parent", Object, ObjectKind::Repository},
    {"mirror", Boolean},
    {"size", Integer},
    {"html_url", Text},
    {"ssh_url", Text},
    {"clone_url", Text},
    {"website", Text},
    {"stars_count", Integer},
    {"forks_count", Integer},
    {"watchers_count", Integer},
    {"open_issues_count", Integer},
    {"default_branch", Text},
    {"archived", Boolean},
    {"created_at", Timestamp},
    {"updated_at", Timestamp},
    {"permissions", Object, ObjectKind::Permission},
    {"has_issues", Boolean},
    {"has_wiki", Boolean},
    {"has_pull_requests", Boolean},
    {"ignore_whitespace_conflicts", Boolean},
    {"allow_merge_commits", Boolean},
    {"allow_rebase", Boolean},
    {"allow_rebase_explicit", Boolean},
    {"allow_squash_merge", Boolean},
    {"avatar_url", Text},
};

constexpr Field kPermissionFields[] = {
    {"admin", Boolean},
    {"push", Boolean},
    {"pull", Boolean},
};

}  // namespace

std::span<const Field> fields_of(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Payload: return kPayloadFields;
        case ObjectKind::Commit: return kCommitFields;
        case ObjectKind::Person: return kPersonFields;
        case ObjectKind::Verification: return kVerificationFields;
        case ObjectKind::Account: return kAccountFields;
        case ObjectKind::Repository: return kRepositoryFields;
        case ObjectKind::Permission: return kPermissionFields;
    }
    return {};
}

const Field* find_field(ObjectKind kind, std::string_view name) {
    auto fields = fields_of(kind);
    auto found = std::ranges::find(fields, name, &Field::name);
    return found == fields.end() ? nullptr : &*found;
}

std::string_view type_name(ValueType type) {
    switch (type) {
        case Text: return "string";
        case Boolean: return "boolean";
        case Integer: return "integer";
        case Timestamp: return "RFC 3339 timestamp";
        case TextList: return "array of strings";
        case Object: return "object";
        case ObjectList: return "array of objects";
    }
    return "value";
}

}  // namespace jobhook
