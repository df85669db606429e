#pragma once
// Whether a secret offered by a client is the configured one, in a time that tells nothing of
// either: their SHA-256 digests are compared in constant time, so neither the secret's length nor
// how much of it a guess matched shows in the time of the answer.
#include <string_view>

namespace jobhook {

bool same_secret(std::string_view offered, std::string_view secret);

}  // namespace jobhook
