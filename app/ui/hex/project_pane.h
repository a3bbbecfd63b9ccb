// The project pane (dialog 147): opens project files, saves them under the current path or a new
// one, and shows the checksum word.
#pragma once

#include "app/chips/project_configuration_impl.h"
#include "app/ui/window_host.h"

#include <QLineEdit>
#include <QWidget>

#include <memory>

namespace kfp::ui {

class SelectionPane;

class ProjectPane : public QWidget {
    Q_OBJECT
public:
    explicit ProjectPane(WindowHost& host, QWidget* parent = nullptr);
    ~ProjectPane() override;

    QLineEdit* projectPath() { return m_path; }
    QLineEdit* checksumField() { return m_checksum; }

    // Button 1014: an open dialog, then openProjectFile.
    void openProject();
    // Reads the project into the images and the configuration, selects its model and compares
    // its checksum word with the recomputed one.
    void openProjectFile(const QString& path);
    // Button 1040 and Ctrl+S: writes the project to the path in edit 1013. True when written.
    bool saveProject();
    // Button 1041: a save dialog named after the model and the checksum word. True when written.
    bool saveProjectAs();
    void refreshTexts();

public slots:
    // A single image file was loaded: the images no longer come from the project shown.
    void clearProjectPath() { m_path->clear(); }

signals:
    void projectOpened();

private:
    void showChecksum(quint16 word);
    // The views' bytes into the images, as before every save.
    void copyViewsBack();
    // The checksum word of `images` from their bytes and the model's current configuration, so
    // a save never stores a word that edits or Fill have made stale.
    void recomputeChecksum(data::ImageSet& images);

    WindowHost& m_host;
    std::unique_ptr<chips::ChipProjectConfiguration> m_configuration;
    QLineEdit* m_checksum;
    QLineEdit* m_path;
};

// Keeps the two panes' path displays apart: loading an image file empties the project path,
// opening a project empties the image paths.
void linkFilePanes(ProjectPane& project, SelectionPane& selection);

} // namespace kfp::ui
