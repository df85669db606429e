#pragma once
// The listener's TLS context from the files `tls` names, read at start and again at each reload.
#include <expected>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "http/tls_context.hpp"

namespace jobhook {

// None when `tls` is not set. Fails with one line naming the key: `tls.key: cannot read
// "/etc/jobhook/key.pem": Permission denied`, `tls.certificate: "/etc/jobhook/cert.pem" holds no PEM
// certificate`, `tls.key: "..." holds no unencrypted PEM private key`, `tls: the key does not
// match the certificate`.
std::expected<std::shared_ptr<TlsContext>, std::string> load_tls(const TlsSettings& tls);

}  // namespace jobhook
