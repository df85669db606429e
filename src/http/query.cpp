#include "http/query.hpp"

#include "text/hex.hpp"

namespace jobhook {

namespace {

// Percent-decodes a query component, "+" standing for a space; none when a "%" is not followed
// by two hexadecimal digits. Written out in one pass rather than taken from the URL library,
// whose check-then-decode costs several times as much on a payload of a megabyte.
std::optional<std::string> decode_component(std::string_view encoded) {
    bool well_formed = true;
    std::string decoded;
    decoded.resize_and_overwrite(encoded.size(), [&](char* out, std::size_t) {
        char* const start = out;
        const char* in = encoded.data();
        const char* const end = in + encoded.size();
        while (in != end) {
            char c = *in++;
            if (c == '%') {
                if (end - in < 2) return std::size_t{well_formed = false};
                int high = hex_digit_value(in[0]);
                int low = hex_digit_value(in[1]);
                if ((high | low) < 0) return std::size_t{well_formed = false};
                c = static_cast<char>(high << 4 | low);
                in += 2;
            } else if (c == '+') {
                c = ' ';
            }
            *out++ = c;
        }
        return static_cast<std::size_t>(out - start);
    });
    if (!well_formed) return std::nullopt;
    return decoded;
}

}  // namespace

std::optional<std::string> query_value(std::string_view raw_query, std::string_view wanted) {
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
            if (decoded_name && *decoded_name == wanted) {
                if (auto decoded_value = decode_component(value)) return decoded_value;
            }
        }
        if (amp == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

std::optional<std::string> payload_value_from_query(std::string_view raw_query) {
    auto value = query_value(raw_query, "payload");
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace jobhook
