// The text of one of the data layer's messages, formatted with the current language table.
#pragma once

#include "app/data/message.h"
#include "app/shell/language_table.h"

#include <string>
#include <vector>

namespace kfp::engine {

std::string messageText(const data::Message& message, const shell::LanguageTable& language);

} // namespace kfp::engine
