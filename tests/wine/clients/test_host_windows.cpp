// The test host's client: one plain HTTP request on loopback per operation.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "test_host.h"

namespace tolvane::test {

namespace {

// Turns one operation into a blocking POST to the host named by two environment variables: the
// fields are encoded as the body, the reply is gathered into a string and decoded back into
// fields. No state is kept between calls, as each makes and frees its own curl handle. Every
// failure, from a missing variable to an undecodable reply, becomes a std::runtime_error.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// libcurl may deliver a reply in several pieces, hence the append. Returning any number other than
// the bytes offered would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

}  // namespace

HostFields callTestHost(const std::string& operation, const HostFields& fields) {
    const char* port = std::getenv("TOLVANE_TEST_HOST");
    const char* token = std::getenv("TOLVANE_TEST_HOST_TOKEN");
    if (port == nullptr || *port == '\0' || token == nullptr) {
        throw std::runtime_error(
            "no test host (TOLVANE_TEST_HOST): start this program with "
            "wine-test-host, as ctest in the native Windows test build does");
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        throw std::runtime_error("test host: no curl handle");
    }
    const std::string url = "http://127.0.0.1:" + std::string(port) + "/" + operation;
    const std::string body = encodeHostFields(fields);
    std::string received;
    const std::string authorization = "Authorization: Bearer " + std::string(token);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, authorization.c_str()), curl_slist_free_all);
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    // The tests set proxy variables of their own; the host is always reached directly.
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    // libcurl does not copy these bytes, so `body` must live until the transfer ends. The explicit
    // size lets values contain NUL bytes.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &received);
    const CURLcode code = curl_easy_perform(easy.get());
    if (code != CURLE_OK) {
        throw std::runtime_error("test host: " + operation + ": " + curl_easy_strerror(code));
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // An HTTP error status still counts as CURLE_OK, so it is checked separately; the body then
    // holds the host's reason.
    if (status != 200) {
        throw std::runtime_error("test host: " + received);
    }
    // An empty 200 reply decodes to an empty map, which is a valid answer.
    std::optional<HostFields> answer = decodeHostFields(received);
    if (!answer) {
        throw std::runtime_error("test host: malformed answer to " + operation);
    }
    return *answer;
}

}  // namespace tolvane::test
