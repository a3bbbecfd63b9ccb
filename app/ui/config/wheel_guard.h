// Drop-downs and spin boxes that the mouse wheel changes only while they have the keyboard focus.
// Over one without the focus the wheel passes on to the widgets around it, so the pane scrolls
// rather than an option or the chip model changing under the pointer. A keyboard user (who gave
// the control the focus) still turns it with the wheel.
#pragma once

class QWidget;

namespace kfp::ui {

// Guards `root` and every drop-down (QComboBox), spin box (QAbstractSpinBox) and UID spin inside
// it: their focus policy becomes Qt::StrongFocus (the wheel no longer gives them the focus) and
// a wheel event over one without the focus is left unaccepted for its parents. Call it again
// for controls added later; guarding a control twice changes nothing.
void guardWheel(QWidget* root);

} // namespace kfp::ui
