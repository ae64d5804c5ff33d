#pragma once

#include <openssl/x509.h>

#include "ca-certs/ca_certs.h"
#include "common/error.h"
#include "common/non_copyable.h"
#include "curl-transport/transport_client.h"

namespace CurlTransport {

// The trusted roots a TLS connection checks its server against.
class CaStore : public Common::NonCopyable {
public:
    virtual ~CaStore() = default;
    // Adds every trusted certificate to `store`; one already there is no error. Throws
    // "CA certifcates list is empty" when there is none, GrabSslError() for a certificate that
    // cannot be decoded or added.
    virtual void PopulateX509Store(X509_STORE* store) = 0;
};

// The trusted roots for a configured bundle path: the system's when it is empty, else the
// bundle alone; says which through `log`. Throws the error of Http::EnumCACertificatesInFile
// when the bundle cannot be read whole.
Http::CertificateList LoadTrustedCertificates(const std::string& bundlePath, const LogCallback& log);

void AddCertificatesToStore(const Http::CertificateList& certificates, X509_STORE* store);

// "SSL: " and OpenSSL's text of the oldest queued error, as a logic error.
Common::Error GrabSslError(const char* sourceFile, unsigned line);

}  // namespace CurlTransport
