// Shows the data layer's notices through the window host: log lines in their colour, message
// boxes with their caption and icon.
#pragma once

#include "app/data/message.h"
#include "app/ui/window_host.h"

#include <QString>

#include <vector>

namespace kfp::ui {

// The text of a message in the current language; texts whose key asks for it get their written
// line end made real first.
std::string noticeText(WindowHost& host, const data::Message& message);

void showNotices(WindowHost& host, const std::vector<data::Notice>& notices);

} // namespace kfp::ui
