// The shared HTTPS client over libcurl: verification, the proxy that proxy.h chooses, our own
// redirect loop and gzip.
#include "exchange/http.h"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <optional>

#include "buildsettings.h"
#include "exchange/proxy.h"
#include "exchange/system_proxy.h"
#include "platform/system.h"
#include "report.h"
#include "text.h"

namespace tolvane {

void CurlHandleDeleter::operator()(CURL* handle) const {
    curl_easy_cleanup(handle);
}

namespace {

constexpr int maxRequests = 10;

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

enum class Method { get, post };

// "10 s", "5 min", "300 ms": limits as a user reads them in an error.
std::string durationText(std::chrono::milliseconds limit) {
    long long ms = limit.count();
    if (ms != 0 && ms % 60000 == 0) {
        return std::to_string(ms / 60000) + " min";
    }
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + " s";
    }
    return std::to_string(ms) + " ms";
}

bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Clock = std::chrono::steady_clock;

// One request of a transfer (a followed redirect is the next one): what it sends, where, and the
// state its callbacks keep.
struct Transfer {
    CURL* handle = nullptr;
    std::string url;
    bool post = false;
    std::string_view body;
    curl_slist* headers = nullptr;
    // The proxy for this address and the NO_PROXY list as libcurl is given them (proxy.h).
    std::string proxy;
    std::string noProxy;
    // The proxy came from the system's settings rather than a variable.
    bool systemProxy = false;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};

    const BodySink* sink = nullptr;
    bool hasLocation = false;
    std::optional<Error> sinkError;

    bool tls = false;
    std::chrono::milliseconds handshakeTimeout{};
    std::chrono::milliseconds idleTimeout{};
    // When the TCP connection was first seen to stand with the handshake still to do.
    std::optional<Clock::time_point> handshakeStarted;
    // The idle limit starts once the request is about to go out; every byte that moves either
    // way after that (header lines included) starts it again.
    bool requestSent = false;
    curl_off_t bytesReceived = 0;
    curl_off_t bytesSent = 0;
    Clock::time_point lastActivity{};
    // Why our progress callback ended the transfer.
    std::optional<std::string> abortReason;
};

// Hands a piece of the final answer's body to the sink; false stops the transfer.
bool toSink(Transfer& transfer, long status, std::string_view chunk) {
    try {
        if (Status written = (*transfer.sink)(status, chunk); !written) {
            transfer.sinkError = written.error();
            return false;
        }
    } catch (const std::exception& e) {
        transfer.sinkError = makeError(e.what());
        return false;
    }
    return true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    std::string_view line(data, size * count);
    transfer->lastActivity = Clock::now();
    // Every response (interim ones included) starts with its status line.
    if (asciiStartsWithNoCase(line, "http/")) {
        transfer->hasLocation = false;
    }
    if (asciiStartsWithNoCase(line, "location:")) {
        transfer->hasLocation = true;
    }
    // The blank line that ends the final answer's headers: the answer has arrived, even when
    // its body then never comes, and the sink hears of it with an empty piece. Interim answers
    // (1xx), a proxy's answer to CONNECT (no response code yet) and redirects that are followed
    // are not the answer.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && !(isFollowedRedirect(status) && transfer->hasLocation) &&
            !toSink(*transfer, status, {})) {
            return 0;
        }
    }
    return size * count;
}

// libcurl's own timings of the connect and handshake steps appear only when the whole connection
// stands, so the state is read from what it does show: the peer's address once the TCP
// connection stands (the proxy's, when there is one: its CONNECT exchange then counts as part of
// the handshake), and the pre-transfer time once the request is about to go out, which a reused
// connection reaches at once.
bool handshaking(CURL* handle) {
    char* peer = nullptr;
    curl_off_t handshaken = 0;
    curl_off_t requestReady = 0;
    curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &peer);
    curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &handshaken);
    curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &requestReady);
    return peer != nullptr && peer[0] != '\0' && handshaken == 0 && requestReady == 0;
}

// libcurl calls this often while data flows and about once a second while nothing happens, from
// the start of the connection to the end of the body, so both limits are kept to within a
// second or so; a non-zero return ends the transfer.
int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    Clock::time_point now = Clock::now();
    if (transfer->tls && handshaking(transfer->handle)) {
        if (!transfer->handshakeStarted) {
            transfer->handshakeStarted = now;
        }
        if (now - *transfer->handshakeStarted > transfer->handshakeTimeout) {
            transfer->abortReason =
                "TLS handshake timed out after " + durationText(transfer->handshakeTimeout);
            return 1;
        }
    }
    if (!transfer->requestSent) {
        // libcurl gives the pre-transfer time at least one microsecond once it is reached.
        curl_off_t requestReady = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &requestReady);
        if (requestReady != 0) {
            transfer->requestSent = true;
            transfer->lastActivity = now;
        }
    }
    if (transfer->requestSent) {
        if (downloaded != transfer->bytesReceived || uploaded != transfer->bytesSent) {
            transfer->bytesReceived = downloaded;
            transfer->bytesSent = uploaded;
            transfer->lastActivity = now;
        } else if (now - transfer->lastActivity > transfer->idleTimeout) {
            transfer->abortReason = "no data received for " + durationText(transfer->idleTimeout);
            return 1;
        }
    }
    return 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // The body of a redirect we are about to follow is of no use to anyone.
    if (isFollowedRedirect(status) && transfer->hasLocation) {
        return size * count;
    }
    if (!toSink(*transfer, status, std::string_view(data, size * count))) {
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

// Whether a transfer ended because its proxy could not be reached at all: its name not found, or
// no connection to it, so that nothing of the request went out. A proxy that answered (a refused
// tunnel, a sign-in it wants) was reached.
bool proxyUnreachable(CURL* handle, CURLcode rc) {
    long tunnelAnswer = 0;
    curl_off_t connected = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnelAnswer);
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
    return rc == CURLE_COULDNT_RESOLVE_PROXY ||
           (rc == CURLE_COULDNT_CONNECT && tunnelAnswer == 0) ||
           (rc == CURLE_OPERATION_TIMEDOUT && tunnelAnswer == 0 && connected == 0);
}

const char* operationName(Method method) {
    return method == Method::post ? "Post" : "Get";
}

// `Post "url": reason`, with the reason kept as the cause.
Error requestError(Method method, std::string_view url, Error cause) {
    std::string before = std::string(operationName(method)) + " \"" + std::string(url) + "\": ";
    return wrapError(before, std::move(cause));
}

CURLcode configure(const HttpClient& client, Transfer& transfer) {
    CURL* h = transfer.handle;
    // Reset keeps the connection cache, TLS sessions and DNS cache of the handle.
    curl_easy_reset(h);
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(h, option, value);
        }
    };
    set(CURLOPT_ERRORBUFFER, transfer.errorBuffer.data());
    set(CURLOPT_URL, transfer.url.c_str());
    // Every address of the provisioning server is https, and so is every redirect we follow: an
    // answer fetched in clear text could be written by anyone on its path.
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by our own loop
    // TLS 1.0 and 1.1 are broken; Schannel still offers them on Windows 10 unless told.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, 30000L);  // connection and TLS handshake; no overall limit
    set(CURLOPT_TIMEOUT_MS, 0L);
    set(CURLOPT_MAXAGE_CONN, 90L);
    set(CURLOPT_MAXCONNECTS, 100L);
    // Verification stays on in every build; a CA bundle only replaces the roots.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!client.CABundleText.empty() || !client.CABundle.empty()) {
        if (!client.CABundleText.empty()) {
            // libcurl copies the blob.
            curl_blob text{const_cast<char*>(client.CABundleText.data()),
                           client.CABundleText.size(), CURL_BLOB_COPY};
            // It stands in for CURLOPT_CAINFO, the system's bundle file included.
            set(CURLOPT_CAINFO_BLOB, &text);
        } else {
            set(CURLOPT_CAINFO, client.CABundle.c_str());
        }
        // The bundle alone, not a certificate folder built into libcurl. A TLS back end without
        // folders (Schannel) refuses the option as not built in: then there is none to clear.
        if (rc == CURLE_OK) {
            CURLcode cleared =
                curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
            if (cleared != CURLE_NOT_BUILT_IN) {
                rc = cleared;
            }
        }
        // Schannel asks for revocation data for a chain it checks against a bundle, and a private
        // phone system's CA seldom publishes any: data that cannot be had is no failure there (a
        // certificate known to be revoked still is). Other back ends ignore the flag.
        set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    } else if (usesNativeCertificateStore) {
        // Best effort here too: where the revocation servers cannot be reached (a closed network,
        // a TLS-inspecting proxy) a hard check would fail every request with
        // CRYPT_E_REVOCATION_OFFLINE; a certificate known to be revoked is still refused.
        set(CURLOPT_SSL_OPTIONS,
            static_cast<long>(CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT));
    }
    // Set explicitly: an empty proxy turns off curl's own reading of the environment, which
    // knows only the lower-case http_proxy.
    set(CURLOPT_PROXY, transfer.proxy.c_str());
    set(CURLOPT_NOPROXY, transfer.noProxy.c_str());
    if (proxiesGetSystemSignIn && transfer.systemProxy) {
        // A proxy that answers 407 gets the user's own Windows sign-in (an empty name and
        // password mean the current user's credentials to SSPI); never a password of ours. A
        // proxy variable keeps whatever sign-in its address carries.
        set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        set(CURLOPT_PROXYUSERPWD, ":");
    }
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
    set(CURLOPT_HEADERFUNCTION, onHeader);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, onBody);
    set(CURLOPT_WRITEDATA, &transfer);
    // The handshake and idle limits, which libcurl has no options for. CURLOPT_LOW_SPEED_LIMIT
    // with LOW_SPEED_TIME comes close but averages the rate over a window rather than timing
    // silence, so a server that trickles a byte now and then would pass or fail by chance.
    set(CURLOPT_XFERINFOFUNCTION, onProgress);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    if (transfer.post) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, transfer.body.empty() ? "" : transfer.body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_HTTPHEADER, transfer.headers);
    return rc;
}

Result<long> perform(HttpClient& client, Method method, std::string_view firstURL,
                     std::string_view contentType, std::string_view body, const BodySink& sink) {
    CURL* h = client.Handle.get();
    if (h == nullptr) {
        return fail("could not create the HTTP client");
    }
    std::string url(firstURL);
    bool post = method == Method::post;
    for (int request = 1;; ++request) {
        CurlList headers;
        // No "Expect: 100-continue" round trip before large bodies.
        headers.reset(curl_slist_append(nullptr, "Expect:"));
        if (post && headers) {
            std::string header = "Content-Type: " + std::string(contentType);
            if (curl_slist* grown = curl_slist_append(headers.get(), header.c_str())) {
                headers.release();
                headers.reset(grown);
            } else {
                headers.reset();
            }
        }
        if (!headers) {
            return std::unexpected(requestError(method, url, makeError("out of memory")));
        }

        ProxyRoute route = proxyFor(url);
        Transfer transfer;
        CURLcode rc = CURLE_OK;
        // The system's next proxy when one cannot be reached; the request has not gone out then.
        for (std::size_t attempt = 0;; ++attempt) {
            transfer = Transfer{};
            transfer.handle = h;
            transfer.url = url;
            transfer.post = post;
            transfer.body = body;
            transfer.headers = headers.get();
            transfer.tls = asciiStartsWithNoCase(url, "https:");
            transfer.proxy = attempt == 0 ? route.Proxy : route.Fallbacks[attempt - 1];
            transfer.noProxy = route.NoProxy;
            transfer.systemProxy = route.FromSystem;
            transfer.sink = &sink;
            transfer.handshakeTimeout = client.HandshakeTimeout;
            transfer.idleTimeout = client.IdleTimeout;
            rc = configure(client, transfer);
            if (rc == CURLE_OK) {
                rc = curl_easy_perform(h);
            }
            if (attempt >= route.Fallbacks.size() || !proxyUnreachable(h, rc)) {
                break;
            }
            logDebug("The system's proxy " + proxyNameForLog(transfer.proxy) +
                     " cannot be reached (" + curl_easy_strerror(rc) + "); trying " +
                     proxyNameForLog(route.Fallbacks[attempt]));
        }
        if (transfer.sinkError) {
            return std::unexpected(requestError(method, url, *transfer.sinkError));
        }
        if (rc != CURLE_OK) {
            std::string reason = transfer.abortReason              ? *transfer.abortReason
                                 : transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer.data()
                                                                   : curl_easy_strerror(rc);
            return std::unexpected(requestError(method, url, makeError(reason)));
        }

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!isFollowedRedirect(status) || location == nullptr) {
            return status;
        }

        std::string next(location);
        if (request >= maxRequests) {
            return std::unexpected(
                requestError(method, next, makeError("stopped after 10 redirects")));
        }
        // Checked here as well as by libcurl's protocol list, so that the error says what
        // happened; nothing is sent there, neither a repeated body nor a request for the answer.
        if (!asciiStartsWithNoCase(next, "https:")) {
            return std::unexpected(requestError(
                method, next, makeError("refusing a redirect to an address without https")));
        }
        if (status == 301 || status == 302 || status == 303) {
            post = false;
        }
        url = std::move(next);
    }
}

Result<HttpResponse> collect(HttpClient& client, Method method, std::string_view url,
                             std::string_view contentType, std::string_view body) {
    HttpResponse response;
    BodySink sink = [&](long, std::string_view chunk) -> Status {
        return appendWithinLimit(response.Body, chunk, client.Limits.AnswerBytes, "the answer");
    };
    Result<long> status = perform(client, method, url, contentType, body, sink);
    if (!status) {
        return std::unexpected(status.error());
    }
    response.Status = *status;
    return response;
}

}  // namespace

Status initHttp() {
    if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        return fail(std::string("could not initialise libcurl: ") + curl_easy_strerror(rc));
    }
    return {};
}

HttpClient makeHttpClient(std::string caBundle) {
    HttpClient client;
    client.Handle.reset(curl_easy_init());
    client.CABundle = std::move(caBundle);
    return client;
}

HttpClient& sharedHttpClient() {
    static HttpClient client = [] {
        HttpClient shared = makeHttpClient({});
        shared.CABundleText = std::string(caBundleText);
        return shared;
    }();
    return client;
}

Result<HttpResponse> httpGet(HttpClient& client, std::string_view url) {
    return collect(client, Method::get, url, {}, {});
}

Result<HttpResponse> httpPost(HttpClient& client, std::string_view url,
                              std::string_view contentType, std::string_view body) {
    return collect(client, Method::post, url, contentType, body);
}

Result<long> httpGetStream(HttpClient& client, std::string_view url, const BodySink& sink) {
    return perform(client, Method::get, url, {}, {}, sink);
}

Result<long> httpPostStream(HttpClient& client, std::string_view url, std::string_view contentType,
                            std::string_view body, const BodySink& sink) {
    return perform(client, Method::post, url, contentType, body, sink);
}

}  // namespace tolvane
