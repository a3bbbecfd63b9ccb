#include "tools/kfp-debug/dap_protocol.h"

#include <cctype>
#include <istream>
#include <ostream>

namespace kfp::debug::dap {

namespace {

// One header line without its CR LF; nothing at the end of the input.
std::optional<std::string> headerLine(std::istream& in, bool& tooLong)
{
    std::string line;
    char c = 0;
    while (in.get(c)) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (line.size() >= 1024) {
            tooLong = true;
            return line;
        }
        line += c;
    }
    if (!line.empty())
        return line; // a last line without its end: the caller sees an incomplete header
    return std::nullopt;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

} // namespace

ReadResult readMessage(std::istream& in)
{
    ReadResult result;
    std::optional<std::size_t> length;
    bool sawHeader = false;
    for (;;) {
        bool tooLong = false;
        const auto line = headerLine(in, tooLong);
        if (!line) {
            if (!sawHeader)
                return result; // End
            result.kind = ReadResult::Kind::Error;
            result.error = "the input ended inside a message header";
            return result;
        }
        if (tooLong) {
            result.kind = ReadResult::Kind::Error;
            result.error = "header line too long";
            return result;
        }
        if (line->empty()) {
            if (!sawHeader)
                continue; // blank lines between messages
            break;
        }
        sawHeader = true;
        if (startsWithNoCase(*line, "Content-Length:")) {
            std::string digits = line->substr(15);
            while (!digits.empty() && digits.front() == ' ')
                digits.erase(digits.begin());
            std::size_t value = 0;
            bool ok = !digits.empty() && digits.size() <= 9;
            for (const char d : digits) {
                if (!std::isdigit(static_cast<unsigned char>(d))) {
                    ok = false;
                    break;
                }
                value = value * 10 + static_cast<std::size_t>(d - '0');
            }
            if (!ok) {
                result.kind = ReadResult::Kind::Error;
                result.error = "bad Content-Length \"" + digits + "\"";
                return result;
            }
            length = value;
        }
        // Other headers (Content-Type) are allowed and ignored.
    }
    if (!length) {
        result.kind = ReadResult::Kind::Error;
        result.error = "message header without Content-Length";
        return result;
    }
    if (*length > kMaxMessageBytes) {
        result.kind = ReadResult::Kind::Error;
        result.error = "message of " + std::to_string(*length) + " bytes is too large";
        return result;
    }
    result.body.resize(*length);
    in.read(result.body.data(), static_cast<std::streamsize>(*length));
    if (static_cast<std::size_t>(in.gcount()) != *length) {
        result.kind = ReadResult::Kind::Error;
        result.error = "the input ended inside a message body";
        result.body.clear();
        return result;
    }
    result.kind = ReadResult::Kind::Message;
    return result;
}

void Writer::write(const std::string& body)
{
    std::lock_guard lock(m_mutex);
    m_out << "Content-Length: " << body.size() << "\r\n\r\n" << body;
    m_out.flush();
    if (m_trace)
        *m_trace << "<- " << body << "\n" << std::flush;
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes)
{
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                                (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
        text += kAlphabet[(n >> 18) & 63];
        text += kAlphabet[(n >> 12) & 63];
        text += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else if (c == '\r' || c == '\n' || c == ' ')
            continue;
        else
            return std::nullopt;
        if (padding)
            return std::nullopt; // data after padding
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 1 || padding > 2)
        return std::nullopt;
    if (count == 2) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    } else if (count == 3) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return bytes;
}

} // namespace kfp::debug::dap
