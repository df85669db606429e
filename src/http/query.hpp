#pragma once
// Finds the value of a parameter, such as `payload`, in a request's raw query.
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

// The query is cut into pairs at "&"; an empty pair and a pair holding ";" are skipped. Each pair is
// cut at its first "=" and both halves are percent-decoded with "+" as a space; a pair with a
// malformed escape is skipped. The value of the first remaining pair named exactly "payload" is
// returned; there is none when no such pair exists or its value is empty.
std::optional<std::string> payload_value_from_query(std::string_view raw_query);

// The same rules for any parameter, but an empty value is a value: "job=" gives the empty text.
std::optional<std::string> query_value(std::string_view raw_query, std::string_view name);

}  // namespace jobhook
