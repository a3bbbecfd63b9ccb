// The main window's keyboard: standard shortcuts on the menu entries (shown in the menus),
// Ctrl+Tab / Ctrl+Shift+Tab between the memory tabs, and one Tab order through every pane.
#pragma once

#include <QList>

class QWidget;

namespace kfp::ui {

class CDlgMain;

// Ctrl+O open file, Ctrl+Shift+O open project, Ctrl+S / Ctrl+Shift+S save the project (as),
// F5 read Flash and EEPROM, F6 write Flash and EEPROM, F1 help; Ctrl+Tab and Ctrl+Shift+Tab
// switch the memory tabs wherever the focus is in the window.
void installWindowKeys(CDlgMain& window);

// The Tab order: the command buttons from left to right, the left pane (model, configuration,
// files), the project pane, the memory tabs and hex views, the log. Each pane keeps its own
// order inside, or, for the `visual` ones, the order they are seen in (row by row, left to
// right); `regions` are the panes in that order after the buttons.
void orderTabStops(const QList<QWidget*>& buttons, const QList<QWidget*>& regions,
                   const QList<QWidget*>& visual);

} // namespace kfp::ui
