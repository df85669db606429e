#include "front/redirect.hpp"

#include <vector>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "front/debug_lines.hpp"
#include "front/router.hpp"
#include "text/hex.hpp"
#include "text/html_text.hpp"
#include "text/quote.hpp"

namespace jobhook {

namespace {

std::string clean_keeping_trailing_slash(std::string_view path) {
    std::string cleaned = clean_path(path);
    if (path.ends_with('/') && !cleaned.ends_with('/')) cleaned += '/';
    return cleaned;
}

// Only letters, digits, "-" and single "/" survive of a forwarded prefix.
std::string safe_prefix(std::string_view header) {
    std::string out;
    for (char c : clean_path(header)) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/';
        if (kept && !(c == '/' && out.ends_with('/'))) out += c;
    }
    return out;
}

// A query is passed on as received; whatever could not stand in a header or a URL as it is
// (controls, space, bytes outside ASCII) is percent-escaped.
std::string escape_unsafe_bytes(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            append_hex(out, c, 2, HexCase::upper);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

SlashRedirect trailing_slash_redirect(std::string_view request_path, std::string_view raw_query,
                                      bool has_query, std::string_view forwarded_prefix) {
    std::string target(request_path);
    if (target.size() > 1 && target.ends_with('/')) target.pop_back();
    else target += '/';
    if (!forwarded_prefix.empty()) target = safe_prefix(forwarded_prefix) + "/" + target;

    SlashRedirect redirect;
    // Cleaning also folds a leading "//", which a browser would read as the name of another host.
    redirect.path = clean_keeping_trailing_slash(target);
    redirect.location = boost::urls::encode(redirect.path, boost::urls::pchars + '/');
    if (has_query) redirect.location += "?" + escape_unsafe_bytes(raw_query);

    Reply& reply = redirect.reply;
    reply.set_header("Location", redirect.location);
    reply.commit(301, "text/html; charset=utf-8",
                 ByteBuffer("<a href=\"" + html_escaped(redirect.location) + "\">Moved Permanently</a>.\n\n"));
    return redirect;
}

std::string redirect_debug_line(const SlashRedirect& redirect) {
    std::string_view location = redirect.location;
    location = location.substr(0, location.find('?'));
    return debug_line("redirecting request " + std::to_string(redirect.reply.status) + ": " +
                      printable_or_quoted(redirect.path) + " --> " + printable_or_quoted(location));
}

}  // namespace jobhook
