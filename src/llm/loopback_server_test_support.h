#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "llm/gguf_spec.h"

// A one-route HTTP/1.1 server on 127.0.0.1 for download tests (every GET gets the configured
// answer), and a catalogue of small files it can serve. Tests only.
// Thread-safety: configure before requests; counters from any thread.
namespace llm::testing_support {

struct Answer {
    std::string status = "200 OK";
    std::string body;
    bool send_length = true;
    // Close the connection after this many body bytes (a broken stream); empty sends it all.
    std::optional<size_t> break_after;
    std::string location;                // a "Location" header when not empty (redirects)
    std::chrono::milliseconds delay{0};  // before the answer, so that callers overlap
};

class LoopbackServer {
public:
    explicit LoopbackServer(Answer answer) : m_answer(std::move(answer)) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_socket, 8);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    std::string url(const std::string& path = "/model.gguf") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int requests() const { return m_requests; }

private:
    void serve() {
        while (!m_stop) {
            int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            ++m_requests;
            std::this_thread::sleep_for(m_answer.delay);
            std::string head = "HTTP/1.1 " + m_answer.status + "\r\nConnection: close\r\n";
            if (!m_answer.location.empty()) head += "Location: " + m_answer.location + "\r\n";
            if (m_answer.send_length)
                head += "Content-Length: " + std::to_string(m_answer.body.size()) + "\r\n";
            head += "\r\n";
            send_all(client, head);
            send_all(client,
                     m_answer.body.substr(0, m_answer.break_after.value_or(m_answer.body.size())));
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }
    static void send_all(int socket, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    Answer m_answer;
    int m_socket = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// The catalogue's two entries, served from `base` (a server's url("")), for files of `size`
// bytes instead of the real models' 2 GB.
inline std::unique_ptr<Catalogue> small_catalogue(const std::string& base, uint64_t size) {
    const Catalogue real(CatalogueSettings{base});
    GgufSpec ministral = real.ministral(), qwen = real.qwen();
    ministral.size_bytes = qwen.size_bytes = size;
    return std::make_unique<Catalogue>(std::move(ministral), std::move(qwen));
}

}  // namespace llm::testing_support
