// Outcome of a shell operation: success, or failure with a text that says what failed and where.
#pragma once

#include <string>
#include <utility>

namespace kfp::shell {

struct Result {
    bool ok = true;
    std::string error;

    static Result success() { return {}; }
    static Result failure(std::string text) { return {false, std::move(text)}; }
    explicit operator bool() const { return ok; }
};

} // namespace kfp::shell
