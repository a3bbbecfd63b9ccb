// A scripted Debug Adapter Protocol client: starts `kfp-debug --dap` with its standard input and
// output on pipes, sends requests and reads responses and events with a time limit.
#pragma once

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kfp::debug::testing {

using json = nlohmann::json;

// Owns the adapter child process and both pipe ends. Any message read while waiting for something
// else is kept in m_events. So event, response and output look in that queue first and only then
// read on.
class DapClient {
public:
    // If a pipe cannot be made, it returns with m_pid at -1, so started() is false. In the child,
    // stdin and stdout become the pipe ends. If execl fails, the child leaves with _exit(127), so
    // no parent state is flushed or destroyed in the copy.
    explicit DapClient(const std::string& program)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execl(program.c_str(), program.c_str(), "--dap", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        // With SIGPIPE ignored, a write to an adapter that has ended fails inside sendRaw instead
        // of killing the test process.
        signal(SIGPIPE, SIG_IGN);
    }

    // Closing the input first gives the adapter end of file. It then has ten seconds to exit
    // before SIGKILL and a blocking waitpid reap it.
    ~DapClient()
    {
        closeInput();
        if (m_pid > 0) {
            if (!waitExit(std::chrono::seconds(10))) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out >= 0)
            close(m_out);
    }

    bool started() const { return m_pid > 0 && m_in >= 0; }

    // The loop is needed because write may take only part of the bytes. An error or a zero-byte
    // write stops it silently, leaving the rest unsent.
    void sendRaw(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    // The header counts body bytes. For example, the body {} goes out as "Content-Length:
    // 2\r\n\r\n{}".
    void sendBody(const std::string& body)
    {
        sendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Only this path takes a seq from m_seq, which starts at 1. Bodies sent with sendBody carry
    // their own seq and do not advance the counter.
    int send(const std::string& command, const json& arguments = nullptr)
    {
        const int seq = m_seq++;
        json request = {{"seq", seq}, {"type", "request"}, {"command", command}};
        if (!arguments.is_null())
            request["arguments"] = arguments;
        sendBody(request.dump());
        return seq;
    }

    // Sends a request and waits for its response; events that come first are kept.
    json request(const std::string& command, const json& arguments = nullptr)
    {
        // When the read times out or a message is bad, it returns a made-up failed response, so
        // callers can still read ["success"]. Everything else, including responses to other
        // requests, is queued.
        const int seq = send(command, arguments);
        for (;;) {
            const auto message = next();
            if (!message)
                return json{{"success", false}, {"message", "no response to " + command}};
            if (message->value("type", "") == "response" && message->value("request_seq", -1) == seq)
                return *message;
            m_events.push_back(*message);
        }
    }

    // The next event of that name (earlier kept events first); nothing on time-out.
    std::optional<json> event(const std::string& name)
    {
        // The loop returns right after erase, so the iterator erase invalidates is never used
        // again.
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            if (it->value("event", "") == name) {
                json found = *it;
                m_events.erase(it);
                return found;
            }
        }
        for (;;) {
            const auto message = next();
            if (!message)
                return std::nullopt;
            if (message->value("type", "") == "event" && message->value("event", "") == name)
                return message;
            m_events.push_back(*message);
        }
    }

    // The first output event (kept ones first) whose text contains `text`.
    std::optional<std::string> output(const std::string& text)
    {
        // Output events whose text does not match are consumed and dropped, not queued again.
        for (;;) {
            const auto e = event("output");
            if (!e)
                return std::nullopt;
            const std::string said = (*e)["body"].value("output", "");
            if (said.find(text) != std::string::npos)
                return said;
        }
    }

    // Every output event text received so far (kept events included).
    std::string outputs()
    {
        // Only the queue is read; the pipe is not read here.
        std::string text;
        for (const auto& e : m_events)
            if (e.value("event", "") == "output")
                text += e["body"].value("output", "");
        return text;
    }

    // The response to request `seq` (kept messages first; 0 for a request whose seq was not a
    // number); nothing on time-out.
    std::optional<json> response(int seq)
    {
        // Same two-stage search as event, but matched on request_seq rather than the event name.
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            if (it->value("type", "") == "response" && it->value("request_seq", -1) == seq) {
                json found = *it;
                m_events.erase(it);
                return found;
            }
        }
        for (;;) {
            const auto message = next();
            if (!message)
                return std::nullopt;
            if (message->value("type", "") == "response" && message->value("request_seq", -1) == seq)
                return message;
            m_events.push_back(*message);
        }
    }

    // Sends a signal to the adapter.
    void sendSignal(int number)
    {
        // Once the child has been reaped, no signal is sent, so a reused process id is never hit.
        if (m_pid > 0 && !m_exited)
            kill(m_pid, number);
    }

    void closeInput()
    {
        if (m_in >= 0) {
            close(m_in);
            m_in = -1;
        }
    }

    // The adapter's exit code once it has ended; nothing when it is still running.
    std::optional<int> exitCode(std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        if (!waitExit(wait))
            return std::nullopt;
        return m_status;
    }

    // The wait in milliseconds for each poll. Each fill waits anew, so a message that arrives in
    // pieces can take longer than this in total.
    std::chrono::milliseconds timeout{60000};

private:
    // Polls every 10 ms with WNOHANG. The status is the exit code, or 128 plus the signal number
    // when a signal ended it. For example, SIGKILL gives 137.
    bool waitExit(std::chrono::milliseconds wait)
    {
        if (m_exited)
            return true;
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            usleep(10000);
        }
    }

    // A poll timeout, a poll error or end of file all return false, and next gives up on any of
    // them.
    bool fill()
    {
        pollfd p{m_out, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(timeout.count()));
        if (r <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_buffer.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // The buffer must begin with the header; 16 is the length of "Content-Length: ". For
    // "Content-Length: 2\r\n\r\n{}", the header ends at 17, the body is bytes 21 to 22, and 23
    // bytes are erased. A partial body makes it read more. Bad JSON comes back discarded because
    // exceptions are off, and that gives nothing.
    std::optional<json> next()
    {
        for (;;) {
            const auto header = m_buffer.find("\r\n\r\n");
            if (header != std::string::npos) {
                const auto at = m_buffer.find("Content-Length: ");
                if (at != 0)
                    return std::nullopt; // the adapter wrote something that is not a message
                const std::size_t length = std::stoul(m_buffer.substr(16, header - 16));
                if (m_buffer.size() >= header + 4 + length) {
                    const std::string body = m_buffer.substr(header + 4, length);
                    m_buffer.erase(0, header + 4 + length);
                    json message = json::parse(body, nullptr, false);
                    if (message.is_discarded())
                        return std::nullopt;
                    return message;
                }
            }
            if (!fill()) {
                std::fprintf(stderr, "dap client: nothing more after %zu buffered bytes: %.300s\n",
                             m_buffer.size(), m_buffer.c_str());
                return std::nullopt;
            }
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_seq = 1;
    bool m_exited = false;
    // Meaningful only once m_exited is set.
    int m_status = -1;
    std::string m_buffer;
    std::deque<json> m_events;
};

} // namespace kfp::debug::testing
