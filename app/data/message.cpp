/*
 * Factories for Message and Notice. fromKey fills only the key, fixed fills only the format, and
 * fixedText puts the text into the format with its key as fixedKey and no tail. logLine leaves the
 * caption empty with no icon, and messageBox routes to the box channel.
 */
#include "app/data/message.h"

#include <utility>

namespace kfp::data {

Message Message::fromKey(std::string key, std::vector<MessageArg> args, std::string tail)
{
    return Message{std::move(key), {}, std::move(args), std::move(tail), {}};
}

Message Message::fixed(std::string format, std::vector<MessageArg> args, std::string tail)
{
    return Message{{}, std::move(format), std::move(args), std::move(tail), {}};
}

Message Message::fixedText(std::string key, std::string text, std::vector<MessageArg> args)
{
    return Message{{}, std::move(text), std::move(args), {}, std::move(key)};
}

Notice logLine(Channel channel, Message text)
{
    return Notice{channel, std::move(text), {}, BoxIcon::none};
}

Notice messageBox(Message text, Message caption, BoxIcon icon)
{
    return Notice{Channel::box, std::move(text), std::move(caption), icon};
}

} // namespace kfp::data
