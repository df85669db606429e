/*
 * Encodes fields as a form body, in an order that depends on the names and not on the caller.
 */
#include "notify/form_encoding.hpp"

#include <algorithm>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace jobhook {

namespace {

void append_encoded(std::string& out, std::string_view text) {
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    boost::urls::encode(text, boost::urls::unreserved_chars, options, boost::urls::string_token::append_to(out));
}

}  // namespace

std::string form_encode(std::vector<FormField> fields) {
    // Stable, so fields with the same name keep the caller's order.
    std::ranges::stable_sort(fields, {}, &FormField::name);
    std::string body;
    for (const FormField& field : fields) {
        // Even an empty name and value leave "=" in the body, so only the first field goes without
        // "&".
        if (!body.empty()) body += '&';
        append_encoded(body, field.name);
        body += '=';
        append_encoded(body, field.value);
    }
    return body;
}

}  // namespace jobhook
