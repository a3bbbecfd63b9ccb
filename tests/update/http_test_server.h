// A small HTTP/1.0 server on 127.0.0.1 for the update tests: it serves fixed bodies by path (the
// query is ignored), optionally in slices with a pause between them, one connection at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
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
    // A version file with its signature ("<path>.sig") by the test key.
    void serveSigned(const std::string& path, const std::string& body);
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
// The private half of the test key whose public half is built into test builds.
inline constexpr unsigned char kTestSigningKey[32] = {
    0x8c, 0x69, 0x7b, 0x36, 0x0d, 0x10, 0xaa, 0xff, 0x67, 0x30, 0x46, 0xdb, 0xb1, 0x7e, 0x72, 0xab,
    0x80, 0x99, 0xc0, 0x22, 0xaf, 0xfb, 0x70, 0x42, 0x33, 0xf8, 0x4a, 0x22, 0x19, 0x8b, 0x12, 0xd6};

// The Ed25519 signature of `body` by the test key, as the ".sig" file holds it (hex, a line).
inline std::string signatureOf(const std::string& body)
{
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kTestSigningKey,
                                     sizeof kTestSigningKey),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                         &EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    if (!key || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(body.data()), body.size()) != 1)
        return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[signature[i] >> 4]);
        text.push_back(kDigits[signature[i] & 0x0F]);
    }
    return text + "\n";
}

inline void HttpTestServer::serveSigned(const std::string& path, const std::string& body)
{
    serve(path, body);
    serve(path + ".sig", signatureOf(body));
}

inline std::string versionFile(const std::string& version, const std::string& sha256)
{
    return "<?xml version=\"1.0\"?>\n<versions>\n  <versionInfo name=\"Other\" version=\"9.9\"/>\n"
           "  <versionInfo name=\"KorvexC51\" version=\"" +
           version + "\" sha256=\"" + sha256 + "\"/>\n</versions>\n";
}

} // namespace kfp::test
