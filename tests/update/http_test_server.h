// A small HTTP/1.0 server on 127.0.0.1 for the update tests: it serves fixed bodies by path (the
// query is ignored), optionally in slices with a pause between them, one connection at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kfp::test {

class HttpTestServer {
public:
    HttpTestServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HttpTestServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void serve(const std::string& path, std::string body)
    {
        const std::lock_guard lock(m_mutex);
        m_bodies[path] = std::move(body);
    }
    // Bodies go out `slice` bytes at a time with `pause` between slices.
    void throttle(std::size_t slice, std::chrono::milliseconds pause)
    {
        m_slice = slice;
        m_pause = pause;
    }
    int requests(const std::string& path) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_requests.find(path);
        return found == m_requests.end() ? 0 : found->second;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client >= 0) {
                answer(client);
                ::close(client);
            }
        }
    }

    void answer(int client)
    {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        path = path.substr(0, path.find('?'));
        std::string body;
        bool found = false;
        {
            const std::lock_guard lock(m_mutex);
            ++m_requests[path];
            if (const auto it = m_bodies.find(path); it != m_bodies.end()) {
                body = it->second;
                found = true;
            }
        }
        const std::string head =
            found ? "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
                  : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        if (!sendAll(client, head))
            return;
        for (std::size_t at = 0; at < body.size() && !m_stop; at += m_slice) {
            if (!sendAll(client, body.substr(at, m_slice)))
                return;
            if (const auto pause = m_pause.load(); pause.count() > 0)
                std::this_thread::sleep_for(pause);
        }
    }

    static bool sendAll(int client, const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_slice{1 << 16};
    std::atomic<std::chrono::milliseconds> m_pause{std::chrono::milliseconds(0)};
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_bodies;
    std::map<std::string, int> m_requests;
    std::thread m_thread;
};

// A version file for the KorvexC51 release `version` whose installer has the digest `sha256`.
inline std::string versionFile(const std::string& version, const std::string& sha256)
{
    return "<?xml version=\"1.0\"?>\n<versions>\n  <versionInfo name=\"Other\" version=\"9.9\"/>\n"
           "  <versionInfo name=\"KorvexC51\" version=\"" +
           version + "\" sha256=\"" + sha256 + "\"/>\n</versions>\n";
}

} // namespace kfp::test
