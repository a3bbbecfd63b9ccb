// The commands of the "缓冲区" (Buffer) menu and the File menu's image saves.
#pragma once

#include "app/ui/window_host.h"

namespace kfp::ui {

class FillDialog;

// 32807: asks (Yes/No), then blanks the active parts of both images and reloads the views.
void clearImages(WindowHost& host);

// 32808: the modeless Fill dialog, made on first use with the dialog owner as parent and shown
// again afterwards. Returns it.
FillDialog* showFillDialog(WindowHost& host);

// 32792 and 32793: a save dialog, the views copied back, then the file of the chosen kind.
void savePeeAs(WindowHost& host);
void saveDeeAs(WindowHost& host);

} // namespace kfp::ui
