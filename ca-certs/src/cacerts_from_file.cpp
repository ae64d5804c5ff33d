/*
 * Reads a PEM file whole, decodes its certificates one after another and re-encodes each as DER.
 * Reading and decoding both fail by throwing, and the public function wraps either cause in an
 * outer error naming the path. OpenSSL's per-thread error queue is shared state here: its last
 * entry decides whether the loop ended normally.
 */
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "ca-certs/ca_certs.h"
#include "common/error.h"
#include "common/os_file.h"

namespace Http {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

Common::SizedBuffer EncodeDer(X509* certificate) {
    const BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || i2d_X509_bio(out.get(), certificate) != 1) {
        throw COMMON_LOGIC_ERROR("ASN1 internal error");
    }
    BUF_MEM* bytes = nullptr;
    if (BIO_get_mem_ptr(out.get(), &bytes) != 1 || !bytes || bytes->length == 0) {
        throw COMMON_LOGIC_ERROR("Unable to serialize certificate");
    }
    return Common::SizedBuffer(bytes->length, bytes->data);
}

bool IsNormalEnd(unsigned long error) {
    return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

CertificateList ReadPemCertificates(const Common::SizedBuffer& content) {
    // BIO_new_mem_buf takes an int length and reads a negative one as "NUL-terminated", so a
    // larger size must not reach the cast.
    if (content.size() > INT_MAX) {
        throw COMMON_LOGIC_ERROR("File is too large");
    }
    // BIO_new_mem_buf refuses a null pointer; with a valid one and length 0, an empty file ends as
    // "no start line".
    static const uint8_t empty = 0;
    const void* bytes = content.empty() ? &empty : content.get();
    const BioPtr in(BIO_new_mem_buf(bytes, static_cast<int>(content.size())));
    if (!in) {
        throw COMMON_LOGIC_ERROR(TakeSslErrorText());
    }
    // TakeSslErrorText reports the oldest entry, so one left by earlier work would be named as the
    // cause.
    ERR_clear_error();
    CertificateList certificates;
    for (;;) {
        const X509Ptr certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        if (!certificate) {
            break;
        }
        certificates.push_back(EncodeDer(certificate.get()));
    }
    // A null certificate means either the end of the data or a broken block; the last error tells
    // which. One good certificate followed by a cut one therefore throws instead of returning a
    // list of one.
    if (certificates.empty() || !IsNormalEnd(ERR_peek_last_error())) {
        throw COMMON_LOGIC_ERROR(TakeSslErrorText());
    }
    ERR_clear_error();
    return certificates;
}

}  // namespace

CertificateList EnumCACertificatesInFile(const std::string& path) {
    try {
        return ReadPemCertificates(Common::ReadBinaryFile(path));
    } catch (const Common::Error& cause) {
        // A throw from EncodeDer can leave OpenSSL errors queued.
        ERR_clear_error();
        Common::Error error = COMMON_LOGIC_ERROR("Can't load CA certificates from file: '" + path + "'");
        error.AddSubError(cause);
        throw error;
    }
}

}  // namespace Http
