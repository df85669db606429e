#pragma once
// The client a request comes from. Behind a reverse proxy the peer is the proxy: when the peer is
// one of the trusted proxies, the client is the one the proxies name in X-Forwarded-For or, without
// that header, in Forwarded's "for=" (RFC 7239). From any other peer these headers are the
// client's own word and are ignored.
#include <string>

#include "http/request.hpp"
#include "text/address_range.hpp"

namespace jobhook {

// The proxies' chain (all the header's lines, comma lists) is read from its right end, which the
// nearest proxy wrote: the first address that is not a trusted proxy is the client; when all are,
// the leftmost. A node of the chain that is no address ("unknown", an obfuscated name, a Forwarded
// element without "for=", a broken quote) met before the client is found makes the client the peer
// itself. A "[...]" around an IPv6 address and a port after the address are taken off. The client
// in the form the service shows addresses; the peer's address as it is when nothing applies.
std::string forwarded_client(const Request& request, const AddressList& trusted_proxies);

}  // namespace jobhook
