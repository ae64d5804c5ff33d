#include <openssl/bio.h>
#include <openssl/err.h>

#include <memory>

#include "ca_store.h"

namespace CurlTransport {

namespace {

Http::CertificateList SystemCertificates(const LogCallback& log) {
    Http::CertificateList certificates = Http::EnumSystemCACertificates();
    log(LOG_WARNING,
        "Using OS default Root CA certificates: " + std::to_string(certificates.size()) + " certificate(s) total");
    return certificates;
}

bool IsAlreadyInStore(unsigned long error) {
    return ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_CERT_ALREADY_IN_HASH_TABLE;
}

}  // namespace

// The caller passes its own file and line, so the error points at the failing call and not at this
// helper.
Common::Error GrabSslError(const char* sourceFile, unsigned line) {
    return Common::MakeLogicError(Http::TakeSslErrorText(), sourceFile, line);
}

Http::CertificateList LoadTrustedCertificates(const std::string& bundlePath, const LogCallback& log) {
    if (bundlePath.empty()) {
        log(LOG_ERROR, "File with static Root CA certificates bundle not specified in config");
        return SystemCertificates(log);
    }
    // A configured bundle narrows the trust: one that cannot be read whole must not widen it
    // to the system's roots.
    Http::CertificateList certificates = Http::EnumCACertificatesInFile(bundlePath);
    log(LOG_INFO, "Using static bundle with Root CA certificates '" + bundlePath +
                      "': " + std::to_string(certificates.size()) + " certificate(s) total");
    return certificates;
}

void AddCertificatesToStore(const Http::CertificateList& certificates, X509_STORE* store) {
    if (certificates.empty()) {
        throw COMMON_LOGIC_ERROR("CA certifcates list is empty");
    }
    // The duplicate check below looks at the thread's error queue, so entries left by earlier
    // calls must go first.
    ERR_clear_error();
    for (const Common::SizedBuffer& der : certificates) {
        const std::unique_ptr<BIO, decltype(&BIO_free)> in(
            BIO_new_mem_buf(der.get(), static_cast<int>(der.size())), &BIO_free);
        // A BIO that could not be made also ends as a null certificate, so one check covers both
        // failures.
        const std::unique_ptr<X509, decltype(&X509_free)> certificate(
            in ? d2i_X509_bio(in.get(), nullptr) : nullptr, &X509_free);
        if (!certificate) {
            throw GrabSslError(__FILE__, __LINE__);
        }
        // The store takes its own reference, so the local one is still freed at the end of each
        // round.
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            // A duplicate is skipped. Another error ends the loop, and the certificates added
            // before it stay in the store.
            if (!IsAlreadyInStore(ERR_peek_last_error())) {
                throw GrabSslError(__FILE__, __LINE__);
            }
            ERR_clear_error();
        }
    }
}

}  // namespace CurlTransport
