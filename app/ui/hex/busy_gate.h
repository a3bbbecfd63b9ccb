// While a launched command runs, its worker reads and writes the images: the commands that change
// the images on the window thread are refused meanwhile and their controls greyed.
#pragma once

#include "app/ui/window_host.h"

class QWidget;

namespace kfp::ui {

// True (after the busy error box) when a command is running and the caller must not touch the
// images now.
bool refuseWhileBusy(WindowHost& host);

// Greys `widget` while a command runs, from now on; it starts greyed if one is running already.
void greyWhileBusy(WindowHost& host, QWidget* widget);

} // namespace kfp::ui
