#include "net/http_client.h"

#include <charconv>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/core.h>

namespace net {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
    const std::function<bool()>* keep_going = nullptr;
    const std::function<void(const ResponseHead&)>* on_head = nullptr;
    const std::function<bool(std::string_view)>* on_chunk = nullptr;
    CURL* handle = nullptr;
    bool head_sent = false;
    bool aborted = false;
    ResponseHead head;
};

// The Content-Length of the final response, as curl parsed it.
std::optional<std::uint64_t> content_length_of(CURL* handle) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

void send_head(Transfer& transfer) {
    if (transfer.head_sent) return;
    transfer.head_sent = true;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &transfer.head.status);
    transfer.head.content_length = content_length_of(transfer.handle);
    if (transfer.on_head && *transfer.on_head) (*transfer.on_head)(transfer.head);
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    send_head(transfer);
    if (!(*transfer.on_chunk)(std::string_view(data, bytes))) {
        transfer.aborted = true;
        return 0;
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.keep_going && *transfer.keep_going && !(*transfer.keep_going)()) {
        transfer.aborted = true;
        return 1;
    }
    return 0;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    return host.starts_with("127.");
}

// Refuses a scheme or host the request does not allow, before anything is sent.
Result<void> check_address(const HttpRequest& request) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return error("out of memory");
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0)) {
        return error(fmt::format("builder error: {}", curl_url_strerror(code)));
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
    std::string scheme_text = scheme ? scheme : "";
    std::string host_text = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (scheme_text == "https") return {};
    if (scheme_text == "http") {
        if (request.schemes == Schemes::HttpOrHttps || is_loopback_host(host_text)) return {};
        return error("plain http is refused for this address; https is required");
    }
    return error(fmt::format("URL scheme is not allowed: {}", scheme_text));
}

Result<ResponseHead> perform(const HttpRequest& request, Transfer& transfer) {
    global_init();
    TRY(check_address(request));
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return error("could not create an HTTP transfer");
    transfer.handle = handle.get();
    char message[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        auto line = name + ": " + value;
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    const char* protocols = request.schemes == Schemes::HttpOrHttps ? "http,https" : "https";
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects never downgrade an https-only request to plain http.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.user_agent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout.count()));
    if (request.keep_going) {
        transfer.keep_going = &request.keep_going;
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode code = curl_easy_perform(h);
    if (transfer.aborted) return error("aborted by callback");
    if (code != CURLE_OK) {
        std::string detail = message[0] ? message : curl_easy_strerror(code);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.pop_back();
        return error(fmt::format("error sending request for url ({}): {}", request.url, detail));
    }
    send_head(transfer);
    return transfer.head;
}

}  // namespace

std::string status_line(long status) {
    static const std::pair<long, const char*> reasons[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {422, "Unprocessable Entity"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    for (const auto& [code, reason] : reasons) {
        if (code == status) return fmt::format("{} {}", code, reason);
    }
    return fmt::format("{}", status);
}

Result<HttpResponse> get(const HttpRequest& request) {
    HttpResponse response;
    std::function<bool(std::string_view)> collect = [&](std::string_view chunk) {
        response.body.append(chunk);
        return true;
    };
    Transfer transfer;
    transfer.on_chunk = &collect;
    auto head = TRY(perform(request, transfer));
    response.status = head.status;
    return response;
}

Result<ResponseHead> get_streamed(const HttpRequest& request,
                                  const std::function<void(const ResponseHead&)>& on_head,
                                  const std::function<bool(std::string_view chunk)>& on_chunk) {
    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    return perform(request, transfer);
}

}  // namespace net
