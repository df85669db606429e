/*
 * Reads the certificate and then the key, builds a TLS context from the two texts, and turns each
 * failure into one line that names the setting at fault.
 */
#include "startup/tls_files.hpp"

#include "os/errno_text.hpp"
#include "os/file_bytes.hpp"
#include "text/quote.hpp"

namespace jobhook {
namespace {

// `key` is the name of the setting and serves only the error text.
std::expected<std::string, std::string> read_pem(std::string_view key, const std::string& path) {
    auto text = read_file_bytes(path.c_str());
    if (!text)
        return std::unexpected(std::string(key) + ": cannot read " + quote_text(path) + ": " +
                               system_error_text(text.error().error));
    return std::move(*text);
}

}  // namespace

std::expected<std::shared_ptr<TlsContext>, std::string> load_tls(const TlsSettings& tls) {
    // A null context is a success that means plain serving; callers tell it from a failure by
    // testing the expected first.
    if (!tls.enabled()) return nullptr;
    auto certificate = read_pem("tls.certificate", tls.certificate);
    if (!certificate) return std::unexpected(std::move(certificate.error()));
    auto key = read_pem("tls.key", tls.key);
    if (!key) return std::unexpected(std::move(key.error()));
    auto context = make_tls_context(*certificate, *key);
    if (context) return std::move(*context);
    // A mismatch concerns both files, so it leaves the switch for the message that names neither.
    switch (context.error()) {
        case TlsFault::no_certificate:
            return std::unexpected("tls.certificate: " + quote_text(tls.certificate) + " holds no PEM certificate");
        case TlsFault::no_key:
            return std::unexpected("tls.key: " + quote_text(tls.key) + " holds no unencrypted PEM private key");
        case TlsFault::key_mismatch: break;
    }
    return std::unexpected("tls: the key does not match the certificate");
}

}  // namespace jobhook
