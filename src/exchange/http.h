// The one HTTPS client through which every request to the provisioning server goes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"
#include "exchange/limits.h"

typedef void CURL;

namespace tolvane {

struct HttpResponse {
    long Status = 0;
    std::string Body;
};

// Receives the final answer's body piece by piece together with its status (bodies of redirects
// that are followed never reach it). It is first called with an empty piece as soon as the
// answer's headers are complete, so that a body that breaks off before its first byte still
// counts as an answer that arrived. An error stops the transfer and is the request's result.
using BodySink = std::function<Status(long status, std::string_view chunk)>;

struct CurlHandleDeleter {
    void operator()(CURL* handle) const;
};

// One easy handle for the whole run, so that idle connections and TLS sessions are reused.
// Not for use from two threads at once.
struct HttpClient {
    std::unique_ptr<CURL, CurlHandleDeleter> Handle;
    // PEM bundle that replaces the system roots: a file, or its text (the build's own bundle,
    // built in); both empty: the system roots.
    std::string CABundle;
    std::string CABundleText;
    // From the moment the TCP connection stands until the TLS handshake is done. Setting up the
    // TCP connection has 30 s of its own.
    std::chrono::milliseconds HandshakeTimeout = std::chrono::seconds(10);
    // Once the request has gone out, a transfer that moves no byte for this long ends, whether
    // the server keeps back its headers or stops in the middle of the body. A slow answer that
    // keeps coming is never cut.
    std::chrono::milliseconds IdleTimeout = std::chrono::minutes(5);
    // How large each kind of download may grow (limits.h); the callers that collect a body check
    // it as the bytes arrive.
    DownloadLimits Limits;
};

// Sets up libcurl's global state (its TLS library included). Call once at the start of `main`,
// before any thread exists, as libcurl asks; the state then lives as long as the process.
Status initHttp();

// `caBundle`: a PEM file, or empty for the system roots.
HttpClient makeHttpClient(std::string caBundle);

// The client shared by the run, verifying against the build's CA bundle (or the system roots).
HttpClient& sharedHttpClient();

// Requests follow redirects to https addresses only (at most 10 requests in a row; a redirect
// anywhere else ends the request with an error naming it) and give the final status and body,
// or an error when no answer arrived. A body larger than the client's Limits.AnswerBytes ends the
// request with an error. An error's text names the request that failed:
// `Get "url": reason`.
Result<HttpResponse> httpGet(HttpClient& client, std::string_view url);
Result<HttpResponse> httpPost(HttpClient& client, std::string_view url,
                              std::string_view contentType, std::string_view body);

// A GET whose final body goes to `sink` instead of memory; gives the final status. An error of
// the sink comes back as `Get "url": sink's error`, with the sink's error as its cause.
Result<long> httpGetStream(HttpClient& client, std::string_view url, const BodySink& sink);

// The same for a POST: the answer's body goes to `sink`, so that a caller can tell the moment the
// answer arrives from the end of its body.
Result<long> httpPostStream(HttpClient& client, std::string_view url, std::string_view contentType,
                            std::string_view body, const BodySink& sink);

}  // namespace tolvane
