#include "ssl_context_callback.h"

#include <openssl/ssl.h>

#include "ca_store.h"
#include "transport_context.h"

namespace CurlTransport {

CURLcode SslContextCallback(CURL* easy, void* sslContext, void* caStore) {
    char* privateData = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
    const auto* context = reinterpret_cast<const CurlTransportContext*>(privateData);
    try {
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        static_cast<CaStore*>(caStore)->PopulateX509Store(store);
        context->DebugLog(LOG_DEBUG, "Certificates trusted by the connection: " +
                                         std::to_string(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))));
        return CURLE_OK;
    } catch (const Common::Error& error) {
        context->Log(LOG_ERROR, error.ToCompactString());
    } catch (const std::exception& error) {
        context->Log(LOG_ERROR, error.what());
    }
    return CURLE_ABORTED_BY_CALLBACK;
}

}  // namespace CurlTransport
