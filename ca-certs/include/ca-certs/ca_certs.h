#pragma once

#include <string>
#include <vector>

#include "common/sized_buffer.h"

namespace Http {

// Trusted root certificates, each one DER-encoded X.509 certificate, in the order found.
using CertificateList = std::vector<Common::SizedBuffer>;

// Every certificate of a PEM file, which must hold at least one; text between the PEM blocks
// and blocks of other kinds are skipped. Throws the logic error
// "Can't load CA certificates from file: '<path>'" with the cause as its detail: the file's
// read error, or "SSL: <OpenSSL's text>" when the file holds no certificate or a broken one.
CertificateList EnumCACertificatesInFile(const std::string& path);

// The PEM file of the roots the system trusts: $SSL_CERT_FILE when set and not empty, else
// OpenSSL's default certificate file (on Debian, /etc/ssl/certs/ca-certificates.crt).
std::string SystemCACertificatesFile();

// The certificates of SystemCACertificatesFile(). Never throws: a missing or unreadable file
// gives an empty list.
CertificateList EnumSystemCACertificates();

// "SSL: " and OpenSSL's text of the oldest error queued on this thread ("SSL: no error
// queued" when there is none); empties the queue.
std::string TakeSslErrorText();

}  // namespace Http
