#include "payload/query.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

namespace jobhook {

namespace {

// Percent-decodes a query component, "+" standing for a space; none when a "%" is not followed
// by two hexadecimal digits.
std::optional<std::string> decode_component(std::string_view encoded) {
    auto checked = boost::urls::make_pct_string_view(encoded);
    if (!checked) return std::nullopt;
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    return checked->decode(options);
}

}  // namespace

std::optional<std::string> payload_value_from_query(std::string_view raw_query) {
    std::string_view rest = raw_query;
    while (true) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        if (!pair.empty() && pair.find(';') == std::string_view::npos) {
            std::size_t eq = pair.find('=');
            std::string_view name = pair.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            // A pair of another name is dropped whether its value decodes or not.
            auto decoded_name = decode_component(name);
            if (decoded_name && *decoded_name == "payload") {
                auto decoded_value = decode_component(value);
                if (decoded_value) {
                    if (decoded_value->empty()) return std::nullopt;
                    return decoded_value;
                }
            }
        }
        if (amp == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

}  // namespace jobhook
