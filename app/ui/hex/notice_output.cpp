#include "app/ui/hex/notice_output.h"

#include "app/engine/message_text.h"
#include "app/shell/log_model.h"
#include "app/shell/message_keys.h"

namespace kfp::ui {

namespace {

engine::BoxIcon boxIcon(data::BoxIcon icon)
{
    switch (icon) {
    case data::BoxIcon::error:
        return engine::BoxIcon::Error;
    case data::BoxIcon::question:
        return engine::BoxIcon::Question;
    case data::BoxIcon::none:
        break;
    }
    return engine::BoxIcon::None;
}

} // namespace

std::string noticeText(WindowHost& host, const data::Message& message)
{
    const auto language = host.language();
    const shell::MessageKey* known =
        message.key.empty() ? nullptr : shell::findMessageKey(message.key);
    if (known == nullptr || !known->escapedLineEnd)
        return engine::messageText(message, *language);
    data::Message expanded = message;
    expanded.fixedFormat = shell::expandEscapedLineEnd(language->text(message.key));
    expanded.key.clear();
    return engine::messageText(expanded, *language);
}

void showNotices(WindowHost& host, const std::vector<data::Notice>& notices)
{
    for (const data::Notice& notice : notices) {
        const std::string text = noticeText(host, notice.text);
        if (notice.channel != data::Channel::box) {
            host.log(text, notice.channel == data::Channel::logNormal);
            continue;
        }
        engine::MessageBoxRequest request;
        request.text = text;
        request.caption = noticeText(host, notice.caption);
        request.icon = boxIcon(notice.icon);
        host.messageBox(request);
    }
}

} // namespace kfp::ui
