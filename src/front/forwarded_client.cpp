/*
 * Picks the client address by walking the chain of proxy nodes from right to left, and only when
 * the peer itself is a trusted proxy. chain_of builds that chain from X-Forwarded-For or, when
 * that header is missing, from Forwarded; node_address reads each node in either case. The
 * splitting helpers return views into the request's header values, so the headers must stay
 * unchanged while a chain is built. A node without a readable address ends the walk with the
 * peer's address.
 */
#include "front/forwarded_client.hpp"

#include <boost/beast/core/string.hpp>
#include <optional>
#include <vector>

#include "http/address_text.hpp"
#include "text/trimmed.hpp"

namespace jobhook {

namespace ip = boost::asio::ip;

namespace {

// One node of a proxies' chain: an address, or none for a node that names no address.
using Node = std::optional<ip::address>;

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "192.0.2.7", "192.0.2.7:4711", "2001:db8::1", "[2001:db8::1]", "[2001:db8::1]:4711".
Node node_address(std::string_view text) {
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = text.substr(close + 1);
        // After the bracket comes either nothing or a colon with at least one digit, so
        // "[2001:db8::1]:" and "[2001:db8::1]x" name no address.
        if (!after.empty() && !(after.starts_with(':') && all_digits(after.substr(1)))) return std::nullopt;
        auto address = parse_address(text.substr(1, close - 1));
        if (!address || !address->is_v6()) return std::nullopt;
        return address;
    }
    // One ":" is an IPv4 address with its port; more are an IPv6 address.
    if (const std::size_t colon = text.find(':');
        colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        if (!all_digits(text.substr(colon + 1))) return std::nullopt;
        text = text.substr(0, colon);
    }
    return parse_address(text);
}

// The values of every line of the header, in order, split at their commas; empty items dropped
// (RFC 9110 section 5.6.1).
std::vector<std::string_view> list_items(const Request& request, std::string_view name) {
    std::vector<std::string_view> items;
    for (const auto& [header, value] : request.headers) {
        if (!boost::beast::iequals(header, name)) continue;
        std::string_view rest = value;
        while (true) {
            const std::size_t comma = rest.find(',');
            // After the last comma, comma is npos and substr takes all that is left, so the final
            // item is handled before the loop breaks.
            const std::string_view item = trimmed(rest.substr(0, comma));
            if (!item.empty()) items.push_back(item);
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    return items;
}

// The "for=" of one Forwarded element ("for=192.0.2.60;proto=http;by=203.0.113.43"), its
// quoted-string unquoted; none when the element has none or does not parse.
std::optional<std::string> forwarded_for(std::string_view element) {
    std::optional<std::string> found;
    std::size_t at = 0;
    while (at < element.size()) {
        const std::size_t equals = element.find('=', at);
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = trimmed(element.substr(at, equals - at));
        if (name.empty() || name.find_first_of("; \t\"") != std::string_view::npos) return std::nullopt;
        std::string value;
        std::size_t next = equals + 1;
        while (next < element.size() && (element[next] == ' ' || element[next] == '\t')) ++next;
        if (next < element.size() && element[next] == '"') {
            ++next;
            while (next < element.size() && element[next] != '"') {
                // A backslash is skipped and the character after it taken literally, so an escaped
                // quote does not end the value. A backslash at the very end leaves next at the
                // size, which counts as no closing quote.
                if (element[next] == '\\') ++next;
                if (next < element.size()) value += element[next++];
            }
            if (next >= element.size()) return std::nullopt;  // no closing quote
            ++next;
            const std::size_t semicolon = element.find(';', next);
            // Only blanks may stand between the closing quote and the next ";" or the end.
            if (!trimmed(element.substr(next, semicolon - next)).empty()) return std::nullopt;
            next = semicolon;
        } else {
            const std::size_t semicolon = element.find(';', next);
            value = trimmed(element.substr(next, semicolon - next));
            next = semicolon;
        }
        // The loop goes on after a match, because a malformed later pair must still void the
        // element; of repeated "for" parameters the last wins.
        if (boost::beast::iequals(name, "for")) found = std::move(value);
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return found;
}

// Forwarded's elements split at the commas outside quoted strings.
std::vector<std::string_view> forwarded_elements(const Request& request) {
    std::vector<std::string_view> elements;
    for (const auto& [header, value] : request.headers) {
        if (!boost::beast::iequals(header, "Forwarded")) continue;
        const std::string_view text = value;
        bool quoted = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            // An escaped quote inside a quoted string must not flip quoted, or a later comma would
            // split in the wrong place.
            if (i < text.size() && quoted && text[i] == '\\') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == '"') quoted = !quoted;
            if (i < text.size() && (quoted || text[i] != ',')) continue;
            if (const std::string_view element = trimmed(text.substr(start, i - start)); !element.empty())
                elements.push_back(element);
            start = i + 1;
        }
    }
    return elements;
}

std::vector<Node> chain_of(const Request& request) {
    std::vector<Node> chain;
    // The header's presence decides, not its content: an X-Forwarded-For with only empty items
    // gives an empty chain and Forwarded is not consulted.
    if (request.has_header("X-Forwarded-For")) {
        for (std::string_view item : list_items(request, "X-Forwarded-For")) chain.push_back(node_address(item));
        return chain;
    }
    for (std::string_view element : forwarded_elements(request)) {
        const std::optional<std::string> node = forwarded_for(element);
        // An unreadable element keeps its place as an empty node. Skipping it would let the walk
        // reach nodes further left that nobody trusted vouches for.
        chain.push_back(node ? node_address(*node) : std::nullopt);
    }
    return chain;
}

}  // namespace

std::string forwarded_client(const Request& request, const AddressList& trusted_proxies) {
    const std::optional<ip::address> peer = parse_address(request.peer_address);
    if (!peer || !listed(trusted_proxies, *peer)) return request.peer_address;
    const std::vector<Node> chain = chain_of(request);
    for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
        if (!*node) return request.peer_address;
        if (!listed(trusted_proxies, **node) || std::next(node) == chain.rend()) return client_address_text(**node);
    }
    // Reached only with an empty chain, as the leftmost node returns in any case.
    return request.peer_address;
}

}  // namespace jobhook
