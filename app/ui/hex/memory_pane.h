// The memory pane (dialog 139): tabs "FLASH" and "EEPROM", each with its area caption and its hex
// view over the image of that memory. The views are reloaded whenever an image changes outside
// them and copied back into the images before saves and programming commands.
#pragma once

#include "app/ui/hex/hex_edit.h"
#include "app/ui/window_host.h"

#include <QLabel>
#include <QTabBar>
#include <QWidget>

namespace kfp::ui {

class MemoryPane : public QWidget {
    Q_OBJECT
public:
    explicit MemoryPane(WindowHost& host, QWidget* parent = nullptr);
    ~MemoryPane() override;

    CHexEdit* peeView() { return m_peeView; }
    CHexEdit* deeView() { return m_deeView; }
    QTabBar* tabs() { return m_tabs; }

    // Captions from "area_pee" (used and active PEE length) and "area_dee" (active DEE length);
    // a missing key ends the refresh there.
    void refreshTexts();
    // Lays the views out for the selected model and loads both from the images.
    void reloadAll();
    void reloadView(engine::HexView view);
    // DEE image, then PEE image, each from its view for at most the active length.
    void copyBack(data::ImageSet& images);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void configureViews();
    void showTab(int index);

    WindowHost& m_host;
    QTabBar* m_tabs;
    QLabel* m_peeCaption;
    QLabel* m_deeCaption;
    CHexEdit* m_peeView;
    CHexEdit* m_deeView;
};

// The first byte of every DEE row is numbered from here.
inline constexpr int kDeeAddressOffset = 0xF000;

// Refreshes the used-length caption, first looking up "area_pee": false when the language table
// lacks it, and the command that asked ends there.
bool refreshUsedLength(WindowHost& host);

} // namespace kfp::ui
