#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A loopback HTTP/1.1 server for tests: fixed answers by path (query included), one
// connection at a time, each closed after its answer. Tests only.
// Lifetime: listens from construction until destruction.
// Thread-safety: set_route() before requests arrive; requests() from any thread.
namespace net::testing {

struct Route {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    bool send_length = true;  // false: no Content-Length, the body ends with the connection
    size_t chunk_size = 0;    // > 0: written in pieces of this size, flushed one by one
    std::optional<size_t> declared_length;  // a Content-Length other than the body's
    size_t stall_after = 0;                 // > 0: after this many body bytes, wait stall_ms
    int stall_ms = 0;
};

struct RecordedRequest {
    std::string target;                          // path and query
    std::map<std::string, std::string> headers;  // names lower-cased
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    void set_route(const std::string& target, Route route);
    std::vector<RecordedRequest> requests() const;

private:
    void serve();
    void answer(int client);

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;    // guarded by m_mutex
    std::vector<RecordedRequest> m_requests;  // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace net::testing
