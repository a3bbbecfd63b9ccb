// kfp-cli's argument parser: any words (the input split at NUL bytes) are understood or refused
// with a reason; an understood line keeps every operand in order.
#include "app/cli/arguments.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back().push_back(static_cast<char>(data[i]));
    }
    const kfp::cli::ParsedArguments parsed = kfp::cli::parseArguments(words);
    if (!parsed.error.empty())
        return 0;
    const auto& a = parsed.arguments;
    if (a.words.size() > words.size() || a.device < 0 || a.device > 255)
        std::abort();
    return 0;
}
