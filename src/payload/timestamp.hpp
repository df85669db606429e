#pragma once
// The timestamp form of the push payload.
#include <string_view>

namespace jobhook {

// Whether text is an RFC 3339 date and time: "YYYY-MM-DD", "T", "hh:mm:ss", an optional fraction
// of a second ("." and digits), then "Z" or an offset "+hh:mm" / "-hh:mm". Fields are checked for
// their ranges, the day against the month's length.
bool is_rfc3339_timestamp(std::string_view text);

}  // namespace jobhook
