// The log pane: every step of the program as a coloured line, newest at the bottom. The log is
// cleared whole once it holds more than a hundred lines, then the new text is added.
#pragma once

#include <QTextEdit>
#include <QWidget>

#include <memory>

namespace kfp::shell {
class LogModel;
}

namespace kfp::ui {

class CPaneRightBottom : public QWidget {
    Q_OBJECT
public:
    explicit CPaneRightBottom(QWidget* parent = nullptr);
    ~CPaneRightBottom() override;

    // Adds a text that carries its own line ends, in the success or failure colour. Window
    // thread only: the window host brings worker lines here.
    void append(const QString& text, bool success);

    QTextEdit* view() const { return m_view; }
    // The plain text shown, with line ends as "\n".
    QString plainText() const { return m_view->toPlainText(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTextEdit* m_view;
    // Counts lines exactly as the text arrives (CR LF, CR, LF).
    std::unique_ptr<shell::LogModel> m_lines;
};

} // namespace kfp::ui
