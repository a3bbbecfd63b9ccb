// The open and save dialogs of the file commands. The window uses QFileDialog; tests replace the
// chooser so that no modal dialog opens.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kfp::ui {

class WindowHost;

struct FileRequest {
    bool save = false;
    QString title;
    // The filter in the program's own notation: description and pattern pairs separated by "|".
    QString filter;
    QString initialName;   // a wildcard pattern ("*.hex") is not given to the dialog as a name
    QString defaultSuffix; // without the dot; appended when the chosen name has none
    QWidget* parent = nullptr;
    // The folder the dialog opens in: set by chooseFile to the one last used for this kind of
    // file (files of the same filter), empty before the first.
    QString directory;
};

// The chosen path, or an empty string on Cancel.
using FileChooser = std::function<QString(const FileRequest&)>;

// Replaces the dialogs for the whole process; an empty chooser restores QFileDialog.
void setFileChooser(FileChooser chooser);

// Shows the dialog (or asks the replacement) in the folder last used for the kind of file, and
// adds the default suffix to a name without one.
// A save whose name only got its suffix here was never confirmed by the dialog: when that file
// exists, the host asks (Yes/No) before it is replaced, and No is a Cancel.
QString chooseFile(WindowHost& host, const FileRequest& request);

// "Hex Files (*.hex)|*.hex|Bin Files(*.bin)|*.bin||" in Qt's form:
// "Hex Files (*.hex);;Bin Files (*.bin)".
QString qtFilter(const QString& pipeFilter);

} // namespace kfp::ui
