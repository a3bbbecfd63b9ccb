// The left pane of the main window: the model list with the sub-version label of an identified
// chip, the file selection pane, and the configuration pane of the selected model (or the file
// history in its place).
#pragma once

#include <QWidget>

#include <array>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace kfp::ui {

class ConfigPane;
class WindowHost;

class LeftPane : public QWidget {
    Q_OBJECT
public:
    explicit LeftPane(WindowHost& host, QWidget* parent = nullptr);

    // The selection pane goes above the configuration pane; the history list takes the
    // configuration pane's place while it is shown. The left pane takes both over.
    void setFilePanes(QWidget* selectionPane, QWidget* historyList);
    // The history list instead of the selected model's configuration pane, or back.
    void showHistory(bool shown);
    // nullptr outside 0..3.
    ConfigPane* configPane(int modelIndex);
    // Refills the model list for the login level and selects the current model again (the first
    // model when the current one is no longer offered), running the selection handling.
    void rebuildModelList();
    // A login or logout: a login at the level that offers every model rebuilds the list; a
    // logout refills it and leaves the selection handling to the model selection the logout
    // makes itself. A login at the other level changes nothing here.
    void onAdvancedModeChanged(bool advanced, int loginLevel);
    void refreshTexts();
    // Picks `modelIndex` in the model list for the program (start-up selection), with the same
    // handling as a pick of the user's; models the list does not offer are refused.
    bool selectModel(int modelIndex);

private:
    // Who picked the model: a pick of the user's while connected is remembered by the engine, so
    // a RAM check failing next can point at the change.
    enum class Chooser { User, Program };
    void onListSelection(int position, Chooser chooser);
    // Everything that follows a model selection, whoever made it.
    void followModel(int modelIndex);
    void showSelectedPane();
    void refreshSubVersion();
    // Refills the list and shows the current model in it (the first model when the list does not
    // offer it) without running the selection handling; returns the position shown.
    int fillModelList();

    WindowHost& m_host;
    QLabel* m_caption = nullptr;
    QComboBox* m_models = nullptr;
    QLabel* m_subVersion = nullptr;
    QVBoxLayout* m_selectionSlot = nullptr;
    QVBoxLayout* m_paneSlot = nullptr;
    std::array<ConfigPane*, 4> m_panes{};
    QWidget* m_selectionPane = nullptr;
    QWidget* m_historyList = nullptr;
    bool m_historyShown = false;
    bool m_selected = false; // a model has been selected since the pane was made
    bool m_filling = false;
    bool m_selectingForProgram = false; // selectModel is setting the list
};

} // namespace kfp::ui
