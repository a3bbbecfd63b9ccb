// A pane of the left side that folds up to its title strip: a press of the left button in the
// top strip collapses an expanded pane and expands a collapsed one. The title strip shows the
// pane's title and an icon telling which way the next press goes.
#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kfp::ui {

class CPaneWnd : public QWidget {
    Q_OBJECT
public:
    // `expandedHeight`: the height of the expanded pane; `keepHeightAbove`: a pane shown taller
    // than this takes its height as the expanded height.
    CPaneWnd(int expandedHeight, int keepHeightAbove, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // The widget below the title strip; the pane owns it.
    void setBody(QWidget* body);

    bool collapsed() const { return m_collapsed; }
    int expandedHeight() const { return m_expandedHeight; }
    // An expanded pane that fills takes the height its layout gives it, down to its layout's
    // least height (its body scrolls inside), rather than keeping the expanded height.
    void setFillsHeight(bool fills);
    // Collapses when the pane is taller than its title strip, expands otherwise.
    void toggleCollapsed();

signals:
    // The pane changed its height: whoever lays it out does so again.
    void heightToggled(bool collapsed);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyHeight(int height);

    QVBoxLayout* m_layout = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_body = nullptr;
    int m_expandedHeight;
    int m_keepHeightAbove;
    bool m_collapsed = false;
    bool m_fillsHeight = false;
};

} // namespace kfp::ui
