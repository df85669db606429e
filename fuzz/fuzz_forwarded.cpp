// The client behind trusted proxies, and address ranges. The input is lines: the first holds the
// trusted entries separated by spaces, the second the peer's address, every further one a header
// line "Name: value". Whatever the headers say, the client is the peer or an address, and the
// peer unless the peer is trusted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "front/forwarded_client.hpp"

namespace {

using namespace jobhook;

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> lines = split({reinterpret_cast<const char*>(data), size}, '\n');
    AddressList trusted;
    for (std::string_view entry : split(lines[0], ' ')) {
        auto range = parse_address_range(entry);
        if (!range) continue;
        // A range holds the address it was written with.
        const std::string_view address = entry.substr(0, entry.find('/'));
        check(listed(AddressList{*range}, address));
        trusted.push_back(std::move(*range));
    }

    Request request;
    request.peer_address = lines.size() > 1 ? std::string(lines[1]) : std::string();
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(lines[i].substr(0, colon), lines[i].substr(colon + 1));
    }

    const std::string client = forwarded_client(request, trusted);
    if (!listed(trusted, request.peer_address))
        check(client == request.peer_address);
    else
        check(client == request.peer_address || parse_address(client).has_value());
    return 0;
}
