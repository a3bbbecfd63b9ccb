/*
 * Builds compact one-line JSON by string concatenation. jsonString quotes and escapes a single
 * text. JsonObject and JsonArray append comma-separated members to a body string, adding braces or
 * brackets only in str(). Nested values are built on their own and inserted with addRaw, as list
 * does with its programmer rows. Keys are not checked for duplicates.
 */
#include "app/cli/json_writer.h"

#include <cstdio>

namespace kfp::cli {

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void JsonObject::key(std::string_view name)
{
    // An empty body means the first member, so every later member is preceded by a comma.
    if (!m_body.empty())
        m_body += ',';
    m_body += jsonString(name);
    m_body += ':';
}

JsonObject& JsonObject::add(std::string_view name, std::string_view value)
{
    key(name);
    m_body += jsonString(value);
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, std::int64_t value)
{
    key(name);
    // Integers are written as plain decimal without quotes.
    m_body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, bool value)
{
    key(name);
    m_body += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::addNull(std::string_view name)
{
    key(name);
    m_body += "null";
    return *this;
}

JsonObject& JsonObject::addRaw(std::string_view name, std::string_view json)
{
    key(name);
    // The raw text is inserted unchecked; the caller must pass valid JSON.
    m_body += json;
    return *this;
}

JsonArray& JsonArray::addRaw(std::string_view json)
{
    // Same comma rule as JsonObject::key: no comma before the first element.
    if (!m_body.empty())
        m_body += ',';
    m_body += json;
    return *this;
}

} // namespace kfp::cli
