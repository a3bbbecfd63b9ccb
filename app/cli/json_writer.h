// A small writer for one-line JSON objects: keys in insertion order, strings escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kfp::cli {

// The text as a JSON string literal, quotes included. Bytes are taken as UTF-8 and passed
// through; control characters are escaped.
std::string jsonString(std::string_view text);

class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view value);
    JsonObject& add(std::string_view key, const char* value)
    {
        return add(key, std::string_view(value));
    }
    JsonObject& add(std::string_view key, std::int64_t value);
    JsonObject& add(std::string_view key, int value) { return add(key, std::int64_t{value}); }
    JsonObject& add(std::string_view key, bool value);
    JsonObject& addNull(std::string_view key);
    // `json` must already be valid JSON (an object or an array built by these helpers).
    JsonObject& addRaw(std::string_view key, std::string_view json);
    std::string str() const { return "{" + m_body + "}"; }

private:
    void key(std::string_view key);
    std::string m_body;
};

class JsonArray {
public:
    JsonArray& addRaw(std::string_view json);
    JsonArray& add(std::string_view text) { return addRaw(jsonString(text)); }
    std::string str() const { return "[" + m_body + "]"; }

private:
    std::string m_body;
};

} // namespace kfp::cli
