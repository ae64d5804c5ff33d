/*
 * Picks the root file from the environment or OpenSSL's built-in default and reads it with
 * EnumCACertificatesInFile, turning a Common::Error into an empty list.
 */
#include <openssl/x509.h>

#include <cstdlib>

#include "ca-certs/ca_certs.h"
#include "common/error.h"

namespace Http {

std::string SystemCACertificatesFile() {
    const char* fromEnvironment = std::getenv(X509_get_default_cert_file_env());
    if (fromEnvironment && *fromEnvironment) {
        return fromEnvironment;
    }
    return X509_get_default_cert_file();
}

CertificateList EnumSystemCACertificates() {
    try {
        return EnumCACertificatesInFile(SystemCACertificatesFile());
    } catch (const Common::Error&) {
        return {};
    }
}

}  // namespace Http
