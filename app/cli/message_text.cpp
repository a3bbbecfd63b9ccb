#include "app/cli/message_text.h"

#include "app/cli/report.h"
#include "app/engine/message_text.h"

namespace kfp::cli {

std::string noticesText(const std::vector<data::Notice>& notices,
                        const shell::LanguageTable& language)
{
    std::string out;
    for (const data::Notice& notice : notices) {
        const std::string text = plainText(engine::messageText(notice.text, language));
        if (text.empty())
            continue;
        if (!out.empty())
            out += "; ";
        out += text;
    }
    return out;
}

} // namespace kfp::cli
