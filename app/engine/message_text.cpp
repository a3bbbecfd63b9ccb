#include "app/engine/message_text.h"

#include "app/shell/log_model.h"
#include "app/shell/message_format.h"

#include <type_traits>

namespace kfp::engine {

namespace {

std::string fixedArgText(const data::FixedTextArg& arg, const shell::LanguageTable& language)
{
    std::vector<shell::FormatArg> numbers(arg.numbers.begin(), arg.numbers.end());
    return shell::formatMessage(language.fixedText(arg.key, arg.chinese), numbers) + arg.tail;
}

} // namespace

std::string messageText(const data::Message& message, const shell::LanguageTable& language)
{
    // The texts the arguments stand for must outlive the FormatArg views of them.
    std::vector<std::string> texts;
    texts.reserve(message.args.size());
    std::vector<shell::FormatArg> args;
    for (const data::MessageArg& arg : message.args) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                    args.emplace_back(value);
                } else {
                    if constexpr (std::is_same_v<T, std::string>)
                        texts.push_back(value);
                    else if constexpr (std::is_same_v<T, data::TimeStampArg>)
                        texts.push_back(shell::currentTimeStamp());
                    else if constexpr (std::is_same_v<T, data::FixedTextArg>)
                        texts.push_back(fixedArgText(value, language));
                    else
                        texts.push_back(language.text(value.key));
                    args.emplace_back(std::string_view(texts.back()));
                }
            },
            arg);
    }
    const std::string format = !message.key.empty() ? language.text(message.key)
                               : !message.fixedKey.empty()
                                   ? language.fixedText(message.fixedKey, message.fixedFormat)
                                   : message.fixedFormat;
    return shell::formatMessage(format, args) + message.tail;
}

} // namespace kfp::engine
