#pragma once
// The trailing-slash redirect: a GET for a job's path with a "/" too many or too few gets 301 to
// the job's path. It is answered before routing's layers, so it has no access line.
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace jobhook {

struct SlashRedirect {
    std::string path;      // the new path, decoded (for the debug line)
    std::string location;  // the Location header's value
    Reply reply;           // 301 with Location, Content-Type and the anchor body
};

// request_path is the percent-decoded path; a trailing "/" is removed from it, or one appended
// when it has none. A non-empty forwarded_prefix (the X-Forwarded-Prefix header) is reduced to
// letters, digits, "/" and "-" and put in front. The path is cleaned (keeping its trailing "/"),
// percent-encoded, and followed by "?" and the raw query when the request had a "?".
SlashRedirect trailing_slash_redirect(std::string_view request_path, std::string_view raw_query,
                                      bool has_query, std::string_view forwarded_prefix);

// The debug line "redirecting request 301: <path> --> <location without its query>".
std::string redirect_debug_line(const SlashRedirect& redirect);

}  // namespace jobhook
