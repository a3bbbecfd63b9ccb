// Any language file loads; no text that reaches the formatter, with the arguments its callers pass
// or with wrong ones, can make formatting read or write memory it should not.
#include "app/shell/language_table.h"
#include "app/shell/log_model.h"
#include "app/shell/message_format.h"
#include "app/shell/message_keys.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kfp::shell;

namespace {

std::vector<FormatArg> argumentsOf(std::string_view kinds)
{
    std::vector<FormatArg> args;
    for (const char kind : kinds) {
        if (kind == 'i') {
            args.emplace_back(-123456789);
        } else {
            args.emplace_back("text");
        }
    }
    return args;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const LanguageTable fallback = LanguageTable::fromBytes(
        "[String Table]\nfunc_rpee_err=block %d\nmsg_conn_ok=[%s] %d\\r\\n\n", nullptr, nullptr);

    LanguageLoadReport report;
    const LanguageTable table = LanguageTable::fromBytes(input, &fallback, &report);
    const std::vector<FormatArg> wrong = argumentsOf("sisisisi");
    for (const MessageKey& key : kMessageKeys) {
        const auto text = table.find(key.name);
        if (text && !key.args.empty() && !formatFits(*text, key.args)) {
            std::abort(); // a refused text was kept
        }
        const std::vector<FormatArg> args = argumentsOf(key.args);
        (void)formatMessage(table.text(key.name), args);
        (void)formatMessage(table.text(key.name), wrong);
        (void)formatMessage(table.text(key.name), std::span<const FormatArg>());
        (void)keyLine(table, key.name, {"2024-01-01 00:00:00", 1, "x"});
    }
    // The raw input as a format, too.
    (void)formatMessage(input, wrong);
    (void)checkFormat(input);
    return 0;
}
