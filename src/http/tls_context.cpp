#include "http/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/error.hpp>
#include <vector>

namespace jobhook {
namespace {

namespace ssl = boost::asio::ssl;

// The widely followed "intermediate" recommendation: TLS 1.2 with forward-secret AEAD suites only,
// and TLS 1.3 with OpenSSL's own (all of them AEAD).
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:prime256v1:secp384r1";

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

Bio memory_bio(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// An encrypted key is refused rather than prompted for on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

std::vector<Certificate> read_chain(std::string_view pem) {
    std::vector<Certificate> chain;
    Bio bio = memory_bio(pem);
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr))
        chain.emplace_back(certificate);
    ERR_clear_error();  // the end of the text reads as an error
    return chain;
}

// HTTP/1.1 is the one protocol spoken; a client that offers others along with it gets it named.
int select_http11(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                  unsigned int offered_length, void*) {
    static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, out_length, kHttp11, sizeof kHttp11, offered, offered_length) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::expected<std::shared_ptr<TlsContext>, TlsFault> make_tls_context(std::string_view certificate_pem,
                                                                     std::string_view key_pem) {
    std::vector<Certificate> chain = read_chain(certificate_pem);
    if (chain.empty()) return std::unexpected(TlsFault::no_certificate);
    Bio key_bio = memory_bio(key_pem);
    Pkey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_passphrase, nullptr));
    ERR_clear_error();
    if (!key) return std::unexpected(TlsFault::no_key);
    if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
        ERR_clear_error();
        return std::unexpected(TlsFault::key_mismatch);
    }

    auto context = std::make_shared<TlsContext>(ssl::context::tls_server);
    SSL_CTX* handle = context->native_handle();
    SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION);
    // Compression leaks secrets through sizes; renegotiation is a way to make a server work.
    SSL_CTX_set_options(handle, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // Every suite allowed is strong, so the client's order stands (its hardware may favour one).
    SSL_CTX_clear_options(handle, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_cipher_list(handle, kTls12Ciphers);
    SSL_CTX_set1_groups_list(handle, kGroups);
    SSL_CTX_set_dh_auto(handle, 1);
    // An idle connection gives its record buffers back.
    SSL_CTX_set_mode(handle, SSL_MODE_RELEASE_BUFFERS);
    // Resumption: a returning client skips the full handshake, by ticket or by the session cache.
    SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_SERVER);
    // A flood of full handshakes may hold no more than a few MiB of cached sessions.
    SSL_CTX_sess_set_cache_size(handle, 4096);
    SSL_CTX_set_alpn_select_cb(handle, select_http11, nullptr);

    // The context takes its own references to the chain and the key.
    if (SSL_CTX_use_certificate(handle, chain.front().get()) != 1 || SSL_CTX_use_PrivateKey(handle, key.get()) != 1) {
        ERR_clear_error();
        return std::unexpected(TlsFault::key_mismatch);
    }
    for (std::size_t i = 1; i < chain.size(); ++i) SSL_CTX_add1_chain_cert(handle, chain[i].get());
    return context;
}

bool is_plain_http_request(boost::system::error_code error) {
    return error.category() == boost::asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_HTTP_REQUEST;
}

bool left_during_handshake(boost::system::error_code error) {
    namespace errors = boost::asio::error;
    return error == errors::eof || error == errors::connection_reset || error == errors::broken_pipe ||
           error == errors::operation_aborted || error == ssl::error::stream_truncated;
}

}  // namespace jobhook
