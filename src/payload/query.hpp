#pragma once
// Finds the value of the `payload` parameter in a request's raw query.
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

// The query is cut into pairs at "&"; an empty pair and a pair holding ";" are skipped. Each pair is
// cut at its first "=" and both halves are percent-decoded with "+" as a space; a pair with a
// malformed escape is skipped. The value of the first remaining pair named exactly "payload" is
// returned; there is none when no such pair exists or its value is empty.
std::optional<std::string> payload_value_from_query(std::string_view raw_query);

}  // namespace jobhook
