// Where the user manual (HTML) is: installed beside the other shipped files, or in the source
// tree's docs/ when the program runs from its build folder.
#pragma once

#include "app/shell/settings.h"

#include <QString>

namespace kfp::ui {

// The manual's index page, or an empty string when it is not there.
QString helpLocation(const shell::Settings& settings);

} // namespace kfp::ui
