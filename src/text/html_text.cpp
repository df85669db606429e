/*
 * Repairs the UTF-8 first and then escapes in a single pass over the repaired copy, so the
 * ampersands of the references it writes are not escaped again.
 */
#include "text/html_text.hpp"

#include "text/utf8.hpp"

namespace jobhook {

std::string html_escaped(std::string_view raw) {
    const std::string text = valid_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace jobhook
