#pragma once
// The TLS side of the listener: a context made from a certificate chain and its private key, and
// the one in force, which a reload replaces while connections are accepted.
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>

namespace jobhook {

using TlsContext = boost::asio::ssl::context;

// Why PEM texts make no context.
enum class TlsFault {
    no_certificate,  // the certificate text holds no PEM certificate
    no_key,          // the key text holds no PEM private key usable without a passphrase
    key_mismatch,    // the key is not the one of the chain's first certificate
};

// A server context for HTTP/1.1 over TLS 1.2 and 1.3 from a PEM certificate chain (the server's
// own certificate first) and a PEM private key.
std::expected<std::shared_ptr<TlsContext>, TlsFault> make_tls_context(std::string_view certificate_pem,
                                                                     std::string_view key_pem);

// Whether a handshake failed on a plain HTTP request, or because the client left (closed,
// reset, or ended it short); any other failure is the client's fault.
bool is_plain_http_request(boost::system::error_code error);
bool left_during_handshake(boost::system::error_code error);

// The context new connections are accepted with; none for plain HTTP. Replaced by a reload while
// the I/O thread reads it; a connection keeps the context it began with.
class CurrentTls {
public:
    std::shared_ptr<TlsContext> get() const {
        std::lock_guard guard(lock_);
        return context_;
    }
    void replace(std::shared_ptr<TlsContext> context) {
        std::lock_guard guard(lock_);
        context_.swap(context);
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<TlsContext> context_;
};

}  // namespace jobhook
