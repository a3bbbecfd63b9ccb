// The texts of the data layer's notices on one line, for the terminal.
#pragma once

#include "app/data/message.h"
#include "app/shell/language_table.h"

#include <string>
#include <vector>

namespace kfp::cli {

// The notices' texts joined by "; ", each on one line.
std::string noticesText(const std::vector<data::Notice>& notices,
                        const shell::LanguageTable& language);

} // namespace kfp::cli
