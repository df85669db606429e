#pragma once
// Reads the JSON text of a push payload and checks it against the payload's tables.
#include <cstddef>
#include <expected>
#include <string>

#include "payload/push_payload.hpp"

namespace jobhook {

// Arrays and objects may nest this deep, counting the top-level object as 1.
inline constexpr std::size_t kPayloadNestingLimit = 10000;

// The payload in `json`, or a description of why it cannot be read: not one JSON value with only
// white space after it, a top level that is neither an object nor null, a listed key with a value
// of another type, or nesting beyond the limit. Unlisted keys are skipped; keys are matched by
// simple case folding; null is accepted everywhere. Strings take U+FFFD for invalid UTF-8 and for
// escaped surrogates without their partner. Takes the text by value: it is repaired in place.
std::expected<PushPayload, std::string> read_push_payload(std::string json);

}  // namespace jobhook
