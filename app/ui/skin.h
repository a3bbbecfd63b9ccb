// The window theme in the shape of a skin: each window or control is tagged with a kind and an
// element name ("PaneLeft", "TitleBtn_ReadPEE", "tabctrl", ...) and the application-wide style
// sheet styles them by those tags. Images named by set and name ("imgdata" / "dlgmain.icp_on")
// are drawn by the theme, so the program needs no picture files.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QApplication;

namespace kfp::ui {

// The skin kinds: dialogs, panes, title buttons, labels, lists, tab controls.
enum SkinKind : int {
    kSkinDialog = 100,
    kSkinPane = 102,
    kSkinTitleButton = 103,
    kSkinLabel = 106,
    kSkinList = 108,
    kSkinTab = 117,
};

// Loads the theme into the application: style sheet, palette, fonts (CJK-capable).
void loadSkin(QApplication& app);

// Tags a window with its kind and element; the style sheet selects on the properties
// "skinKind" and "skinElement".
void skinWindow(QWidget* window, int kind, const char* element);

// The image `name` of image set `set` ("imgdata": "dlgmain.icp_on", "dlgmain.icp_off";
// "panel_ico": "panel.down", "panel.up"; "title": the nine title-button names; "listboxFile":
// "feature.hex", "feature.bin", "feature.dee", the kinds of the history list); a null pixmap
// for names the theme lacks.
QPixmap skinImage(const QString& set, const QString& name, int size = 32);

// Shows the image on a button or label (the icon of a button, the pixmap of a label).
void setDrawItemImage(QWidget* control, const QString& set, const QString& name);

} // namespace kfp::ui
