// The Debug Adapter Protocol's base layer: messages framed by a "Content-Length: N" header and a
// blank line, then N bytes of JSON. Reading never trusts the peer: a header without a length, a
// length beyond the limit or a body cut short are reported, never acted on.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kfp::debug::dap {

// Bodies larger than this are refused (no client sends messages near it).
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

struct ReadResult {
    enum class Kind { Message, End, Error };
    Kind kind = Kind::End;
    std::string body;  // Message
    std::string error; // Error: what was wrong with the framing
};

// Reads the next framed message. End when the input ends cleanly between messages.
ReadResult readMessage(std::istream& in);

// Writes framed messages; one writer may be shared between threads.
class Writer {
public:
    explicit Writer(std::ostream& out, std::ostream* trace = nullptr) : m_out(out), m_trace(trace) {}
    void write(const std::string& body);

private:
    std::mutex m_mutex;
    std::ostream& m_out;
    std::ostream* m_trace;
};

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// Nothing when the text is not base64.
std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text);

} // namespace kfp::debug::dap
