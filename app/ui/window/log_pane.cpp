#include "app/ui/window/log_pane.h"

#include "app/shell/atomic_file.h"
#include "app/shell/log_model.h"
#include "app/ui/skin.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <filesystem>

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

// Tahoma 9 pt where present; the family list falls back to the platform's sans and a CJK face.
QFont logFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPointSize(shell::kLogFontPoints);
    return font;
}

constexpr int kMarginLeft = 8;
constexpr int kMarginTop = 10;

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
    // The view's own font is the lines' font, so its line height is theirs.
    m_view->setFont(logFont());

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("logMenu"));
    m_copy = m_menu->addAction(QString(), this, &CPaneRightBottom::copyAll);
    m_copy->setObjectName(QStringLiteral("logCopyAll"));
    m_save = m_menu->addAction(QString(), this, &CPaneRightBottom::saveRequested);
    m_save->setObjectName(QStringLiteral("logSave"));
    m_clear = m_menu->addAction(QString(), this, &CPaneRightBottom::clear);
    m_clear->setObjectName(QStringLiteral("logClear"));
    m_menu->addSeparator();
    m_failures = m_menu->addAction(QString());
    m_failures->setObjectName(QStringLiteral("logFailuresOnly"));
    m_failures->setCheckable(true);
    connect(m_failures, &QAction::toggled, this, &CPaneRightBottom::setFailuresOnly);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        m_menu->popup(m_view->viewport()->mapToGlobal(at));
    });
    setTexts(Texts{});
}

CPaneRightBottom::~CPaneRightBottom() = default;

void CPaneRightBottom::setTexts(const Texts& texts)
{
    m_copy->setText(texts.copyAll);
    m_save->setText(texts.save);
    m_clear->setText(texts.clear);
    m_failures->setText(texts.failuresOnly);
}

void CPaneRightBottom::append(const QString& text, bool success)
{
    const QByteArray utf8 = text.toUtf8();
    const std::size_t dropped = m_lines->append(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), success);
    dropOldest(dropped);
    const bool shown = success ? !m_failuresOnly : true;
    m_shownLengths.push_back(shown ? static_cast<int>(displayText(text).size()) : 0);
    if (shown)
        show(text, success);
}

void CPaneRightBottom::show(const QString& text, bool success)
{
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setFont(logFont());
    format.setForeground(colourOf(success ? shell::kSuccessColour : shell::kFailureColour));
    cursor.insertText(displayText(text), format);
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
}

void CPaneRightBottom::dropOldest(std::size_t count)
{
    int characters = 0;
    for (std::size_t i = 0; i < count && !m_shownLengths.empty(); ++i) {
        characters += m_shownLengths.front();
        m_shownLengths.pop_front();
    }
    if (characters == 0)
        return;
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, characters);
    cursor.removeSelectedText();
}

void CPaneRightBottom::rebuildView()
{
    m_view->clear();
    m_shownLengths.clear();
    for (const shell::LogModel::Segment& segment : m_lines->segments()) {
        const bool success = segment.colour != shell::kFailureColour;
        const QString text = QString::fromStdString(segment.text);
        const bool shown = success ? !m_failuresOnly : true;
        m_shownLengths.push_back(shown ? static_cast<int>(displayText(text).size()) : 0);
        if (shown)
            show(text, success);
    }
}

QString CPaneRightBottom::fullText() const
{
    return displayText(QString::fromStdString(m_lines->text()));
}

void CPaneRightBottom::setFailuresOnly(bool on)
{
    if (m_failures->isChecked() != on)
        m_failures->setChecked(on); // comes back here through toggled
    if (m_failuresOnly == on)
        return;
    m_failuresOnly = on;
    rebuildView();
}

void CPaneRightBottom::copyAll()
{
    QApplication::clipboard()->setText(plainText());
}

void CPaneRightBottom::clear()
{
    m_lines->clear();
    m_shownLengths.clear();
    m_view->clear();
}

shell::Result CPaneRightBottom::saveTo(const QString& path) const
{
    QString text = plainText();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    const QByteArray utf8 = text.toUtf8();
    return shell::writeFileAtomically(
        std::filesystem::path(path.toStdString()),
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QSize CPaneRightBottom::minimumSizeHint() const
{
    const int lines = kMinimumLines * QFontMetrics(logFont()).lineSpacing();
    const int inside = static_cast<int>(2 * m_view->document()->documentMargin()) +
                       2 * m_view->frameWidth();
    // The pane's margins around the view: kMarginTop above, 6 below.
    return {2 * kMarginLeft + 100, kMarginTop + 6 + lines + inside + 2};
}

void CPaneRightBottom::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_view->setGeometry(kMarginLeft, kMarginTop, qMax(0, width() - 16), qMax(0, height() - 16));
}

} // namespace kfp::ui
