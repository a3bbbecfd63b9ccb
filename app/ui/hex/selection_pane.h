// The file selection pane (dialog 146) and the file history list (control 1028): the two open
// buttons, the paths of the files last loaded, and the history of opened image files, newest
// first, whose picked row is loaded into its image.
#pragma once

#include "app/data/image_file.h"
#include "app/engine/engine_host.h"
#include "app/ui/window_host.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <optional>

namespace kfp::ui {

class SelectionPane : public QWidget {
    Q_OBJECT
public:
    // The filters of the open commands: menu 32771 and button 1037 ... 1038.
    enum Filter : int { kAllFiles = 0, kProgramFiles = 1, kDeeFiles = 2 };

    explicit SelectionPane(WindowHost& host, QWidget* parent = nullptr);

    // Control 1028; it belongs in the left pane (the window moves it there) and starts hidden.
    QListWidget* historyList() { return m_history; }
    QLineEdit* programPath() { return m_programPath; }
    QLineEdit* deePath() { return m_deePath; }
    bool historyShown() const { return m_historyShown; }

    // Asks for a file, adds it to the history, rewrites data.xml, reloads the list (which loads
    // the new entry) and logs the open.
    void openImageFile(int filter);
    // The same for a path known already (a dropped or recent file): the unsaved-edits question,
    // then the history, data.xml, the load and the log line. True when the file was loaded.
    bool openImagePath(const QString& path);
    // Rebuilds the rows from the history, selects row 0 and loads it.
    void refreshHistoryList();
    // Rebuilds the rows from the history and marks row 0, loading nothing (after entries left
    // the history).
    void rebuildHistoryRows();
    void refreshTexts();
    // Loads a history entry into its image; the paths, views and checksum word follow.
    void loadImageFile(const data::FileEntry& entry);
    // Before the program memory (`pee`) and/or data EEPROM (`dee`) are written from the buffer:
    // when the file last loaded into such an image put data outside the selected model's memory
    // or held no data, asks whether to write all the same (OK/Cancel). True to write. The file's
    // data is remembered until the image is replaced otherwise (a read from the chip, a
    // project, Clear, Fill) or the next file of its kind is loaded.
    bool confirmWrite(bool pee, bool dee);

public slots:
    // A project was opened: the images no longer come from the files shown here.
    void clearPaths();
    void toggleHistory();

signals:
    void historyToggled(bool historyShown);
    // A single image file was loaded (the project path no longer applies).
    void imageFileLoaded();

private:
    // Adds the path to the history, rewrites data.xml, loads it through the list and logs it.
    void addAndLoad(const QString& path);
    void pickRow(int row);
    void showRowTip(QListWidgetItem* item);

    WindowHost& m_host;
    data::ImageFileLoader m_loader;
    // What the last load of an image file came to.
    data::ImageLoadStatus m_lastLoad = data::ImageLoadStatus::ignored;
    // Where the file last loaded into each image put its data, while the image holds that file.
    std::optional<data::ImageContent> m_peeContent;
    std::optional<data::ImageContent> m_deeContent;
    QListWidget* m_history;
    QLineEdit* m_programPath;
    QLineEdit* m_deePath;
    int m_tipRowIndex = -1;
    bool m_historyShown = false;
    // The row whose file the buffer holds, restored when the user keeps unsaved edits.
    int m_loadedRow = -1;
    // Set while a file the user has already agreed to load is picked from the list.
    bool m_replaceAgreed = false;
};

} // namespace kfp::ui
