// The small dialogs of a hex view: Go to address (Ctrl+G) and Find (Ctrl+F, F3 again). Both are
// modeless children of their view, made on first use and kept; they take their texts from the
// view's language lookup each time they are shown, and say in their status line why an entry is
// refused or that nothing was found.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kfp::ui {

class CHexEdit;

class HexGoToDialog : public QDialog {
    Q_OBJECT
public:
    explicit HexGoToDialog(CHexEdit& view);

    void refreshTexts();
    // Moves the view's caret to the typed address and closes, or shows why it cannot.
    void go();

    QLineEdit* addressEdit() const { return m_address; }
    QString status() const;

private:
    CHexEdit& m_view;
    QLabel* m_prompt;
    QLineEdit* m_address;
    QLabel* m_status;
    QPushButton* m_go;
    QPushButton* m_cancel;
};

class HexFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit HexFindDialog(CHexEdit& view);

    void refreshTexts();
    // Searches for the typed bytes or text from the caret on; the dialog stays open.
    void findNext();
    void showStatus(const QString& text);

    QLineEdit* patternEdit() const { return m_pattern; }
    QRadioButton* hexMode() const { return m_hexMode; }
    QRadioButton* textMode() const { return m_textMode; }
    QString status() const;

private:
    CHexEdit& m_view;
    QLabel* m_prompt;
    QLineEdit* m_pattern;
    QRadioButton* m_hexMode;
    QRadioButton* m_textMode;
    QLabel* m_status;
    QPushButton* m_next;
    QPushButton* m_close;
};

} // namespace kfp::ui
