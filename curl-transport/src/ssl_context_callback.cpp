#include "ssl_context_callback.h"

#include <openssl/ssl.h>

#include "ca_store.h"
#include "transport_context.h"

namespace CurlTransport {

namespace {

// OpenSSL's own verification, after a debug line that tells how many certificates the
// server is checked against: libcurl may fill the store after the callback, and this is the
// store as the check sees it.
int VerifyServer(X509_STORE_CTX* verification, void* context) {
    X509_STORE* store = X509_STORE_CTX_get0_store(verification);
    static_cast<const CurlTransportContext*>(context)->DebugLog(
        LOG_DEBUG, "Verifying the server against " +
                       std::to_string(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))) +
                       " trusted certificate(s)");
    return X509_verify_cert(verification);
}

}  // namespace

CURLcode SslContextCallback(CURL* easy, void* sslContext, void* caStore) {
    char* privateData = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
    const auto* context = reinterpret_cast<const CurlTransportContext*>(privateData);
    try {
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        static_cast<CaStore*>(caStore)->PopulateX509Store(store);
        // The context outlives the handshake of its own connection, the only one that verifies.
        SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &VerifyServer,
                                         const_cast<CurlTransportContext*>(context));
        return CURLE_OK;
    } catch (const Common::Error& error) {
        context->Log(LOG_ERROR, error.ToCompactString());
    } catch (const std::exception& error) {
        context->Log(LOG_ERROR, error.what());
    }
    return CURLE_ABORTED_BY_CALLBACK;
}

}  // namespace CurlTransport
