#include "app/ui/window/log_pane.h"

#include "app/shell/log_model.h"
#include "app/ui/skin.h"

#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>

namespace kfp::ui {

namespace {

QColor colourOf(const shell::Rgb& rgb)
{
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// The rich-text control shows line ends as paragraph breaks; CR LF and a lone CR count as one.
QString displayText(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

} // namespace

CPaneRightBottom::CPaneRightBottom(QWidget* parent)
    : QWidget(parent), m_view(new QTextEdit(this)), m_lines(std::make_unique<shell::LogModel>())
{
    setObjectName(QStringLiteral("dialog140"));
    skinWindow(this, kSkinPane, "PaneRight");
    m_view->setObjectName(QStringLiteral("id1128"));
    m_view->setReadOnly(true);
    m_view->setAcceptRichText(false);
    m_view->setUndoRedoEnabled(false);
    m_view->setLineWrapMode(QTextEdit::WidgetWidth);
}

CPaneRightBottom::~CPaneRightBottom() = default;

void CPaneRightBottom::append(const QString& text, bool success)
{
    const QByteArray utf8 = text.toUtf8();
    if (m_lines->append(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                        success))
        m_view->clear();

    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    // Tahoma 9 pt where present; the family list falls back to the platform's sans and a CJK face.
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPointSize(9);
    format.setFont(font);
    format.setForeground(colourOf(success ? shell::kSuccessColour : shell::kFailureColour));
    cursor.insertText(displayText(text), format);
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
}

void CPaneRightBottom::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_view->setGeometry(8, 10, qMax(0, width() - 16), qMax(0, height() - 16));
}

} // namespace kfp::ui
