#pragma once
// Outside text inside HTML: the run pages, the body of the trailing-slash redirect.
#include <string>
#include <string_view>

namespace jobhook {

// The text with & < > " ' written as character references: safe in element content and in a
// quoted attribute value alike. A byte that is not valid UTF-8 becomes U+FFFD, as the pages are
// UTF-8; other bytes are left as they are.
std::string html_escaped(std::string_view text);

}  // namespace jobhook
