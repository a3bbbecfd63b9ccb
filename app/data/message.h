#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kfp::data {

// Stands for the local time at the moment the message is shown, in the log's time-stamp form
// ("%04d-%02d-%02d %02d:%02d:%02d"); the front end fills it in, so results stay reproducible.
struct TimeStampArg {
    bool operator==(const TimeStampArg&) const = default;
};

// Stands for the language-table text of a key, passed as a plain "%s" argument (never used as a
// format itself).
struct KeyTextArg {
    std::string key;
    bool operator==(const KeyTextArg&) const = default;
};

// Stands for a text fixed in Chinese, `chinese`, shown in the current language as the table's
// text of `key` where the table has one: the printf format of `numbers`, followed by `tail`,
// passed as a plain "%s" argument.
struct FixedTextArg {
    std::string key;
    std::string chinese;
    std::vector<std::int64_t> numbers;
    std::string tail;
    bool operator==(const FixedTextArg&) const = default;
};

using MessageArg =
    std::variant<std::int64_t, std::uint64_t, std::string, TimeStampArg, KeyTextArg, FixedTextArg>;

// A text the user sees, not yet formatted: either the language-table text of `key` or the fixed
// text `fixedFormat` is the printf format, `args` are its arguments in order, and `tail` is
// appended after formatting. A fixed text with a `fixedKey` is shown as that key's text where the
// language table has one (the Chinese file holds the fixed text itself).
struct Message {
    std::string key;
    std::string fixedFormat;
    std::vector<MessageArg> args;
    std::string tail;
    std::string fixedKey;

    static Message fromKey(std::string key, std::vector<MessageArg> args = {},
                           std::string tail = {});
    static Message fixed(std::string format, std::vector<MessageArg> args = {},
                         std::string tail = {});
    // A fixed text (one of the program's fixed Chinese texts, or one of its own English ones) shown as
    // the table's text of `key` where the table has one.
    static Message fixedText(std::string key, std::string text, std::vector<MessageArg> args = {});

    bool operator==(const Message&) const = default;
};

// Where a message goes: a normal (dark grey) or error (red) log line, or a message box.
enum class Channel { logNormal, logError, box };

enum class BoxIcon { none, error, question };

struct Notice {
    Channel channel = Channel::logNormal;
    Message text;
    Message caption; // boxes only
    BoxIcon icon = BoxIcon::none;

    bool operator==(const Notice&) const = default;
};

Notice logLine(Channel channel, Message text);
Notice messageBox(Message text, Message caption, BoxIcon icon);

// Caption of the file-error boxes of the image loaders, and its key.
inline constexpr const char* kFileErrorCaption = "错误提示信息";
inline constexpr const char* kFileErrorCaptionKey = "file_error_caption";

} // namespace kfp::data
