#include "app/ui/hex/fill_dialog.h"

#include "app/engine/engine.h"
#include "app/ui/hex/busy_gate.h"
#include "app/ui/hex/control_text.h"
#include "app/ui/hex/memory_pane.h"
#include "app/ui/hex/notice_output.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <array>

namespace kfp::ui {

namespace {

bool isHexDigit(QChar character)
{
    return character.isDigit() || (character >= u'a' && character <= u'f') ||
           (character >= u'A' && character <= u'F');
}

struct LabelledControl {
    const char* name;
    const char* key;
};

QPushButton* makeButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

} // namespace

HexDigitEdit::HexDigitEdit(const QString& text, int maxLength, QWidget* parent)
    : QLineEdit(text, parent)
{
    setMaxLength(maxLength);
    setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), this));
    setContextMenuPolicy(Qt::NoContextMenu);
    // Only typed digits get in: nothing dropped.
    setAcceptDrops(false);
}

void HexDigitEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Paste) ||
        event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo) ||
        event->matches(QKeySequence::Redo)) {
        event->accept();
        return;
    }
    const QString text = event->text();
    const bool typed = !text.isEmpty() && text.front().isPrint();
    if (typed && !isHexDigit(text.front())) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

FillDialog::FillDialog(WindowHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("dialog142"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);

    const auto makeGroup = [&](const char* name, const std::array<const char*, 3>& labelNames,
                               const std::array<const char*, 3>& editNames,
                               const std::array<const char*, 3>& defaults) {
        auto* group = new QGroupBox(this);
        group->setObjectName(QString::fromLatin1(name));
        auto* grid = new QGridLayout(group);
        const std::array<int, 3> lengths{4, 4, 2};
        std::array<HexDigitEdit*, 3> edits{};
        for (int i = 0; i < 3; ++i) {
            const auto at = static_cast<std::size_t>(i);
            auto* label = new QLabel(group);
            label->setObjectName(QString::fromLatin1(labelNames[at]));
            edits[at] = new HexDigitEdit(QString::fromLatin1(defaults[at]), lengths[at], group);
            edits[at]->setObjectName(QString::fromLatin1(editNames[at]));
            grid->addWidget(label, i, 0);
            grid->addWidget(edits[at], i, 1);
        }
        layout->addWidget(group);
        return Fields{edits[0], edits[1], edits[2]};
    };
    m_pee = makeGroup("id1033", {"id1133", "id1134", "id1135"}, {"id1012", "id1013", "id1014"},
                      {"0000", "0000", ""});
    m_dee = makeGroup("id1034", {"id1136", "id1137", "id1138"}, {"id1015", "id1016", "id1017"},
                      {"0000", "0001", ""});

    auto* buttons = new QHBoxLayout;
    auto* fillPee = makeButton(this, "id1031");
    auto* fillDee = makeButton(this, "id1032");
    auto* close = makeButton(this, "id2");
    buttons->addWidget(fillPee);
    buttons->addWidget(fillDee);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    greyWhileBusy(host, fillPee);
    greyWhileBusy(host, fillDee);
    connect(fillPee, &QPushButton::clicked, this, [this] { fill(data::MemoryTarget::pee); });
    connect(fillDee, &QPushButton::clicked, this, [this] { fill(data::MemoryTarget::dee); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(&host, &WindowHost::languageChanged, this, &FillDialog::refreshTexts);
    refreshTexts();
}

void FillDialog::refreshTexts()
{
    const auto set = [this](const char* name, const char* key) {
        setControlText(*this, name, m_host.text(key));
    };
    setWindowTitle(m_host.text("buf_title"));
    set("id1033", "buf_gb_pee");
    set("id1034", "buf_gb_dee");
    for (const char* name : {"id1133", "id1136"})
        set(name, "buf_pee_addr");
    for (const char* name : {"id1134", "id1137"})
        set(name, "buf_pee_len");
    for (const char* name : {"id1135", "id1138"})
        set(name, "buf_pee_data");
    set("id1031", "buf_pee_btn");
    set("id1032", "buf_dee_btn");
    set("id2", "close");
}

void FillDialog::fill(data::MemoryTarget target)
{
    if (refuseWhileBusy(m_host))
        return;
    const Fields& fields = target == data::MemoryTarget::pee ? m_pee : m_dee;
    const data::FillTexts texts{fields.start->text().toStdString(),
                                fields.count->text().toStdString(),
                                fields.value->text().toStdString()};
    // The views may hold edits not yet in the images; they go in first, or reloading the view
    // after the fill would throw them away.
    m_host.copyViewsBack(m_host.engine().images());
    const data::FillResult result = data::fillImage(m_host.engine().images(), target, texts);
    if (!result.ok) {
        showNotices(m_host, result.notices);
        switch (result.focus) {
        case data::FillField::start:
            fields.start->setFocus();
            break;
        case data::FillField::count:
            fields.count->setFocus();
            break;
        case data::FillField::value:
            fields.value->setFocus();
            break;
        case data::FillField::none:
            break;
        }
        return;
    }
    m_host.setUnsavedEdits(true);
    const bool pee = target == data::MemoryTarget::pee;
    m_host.reloadView(pee ? engine::HexView::Pee : engine::HexView::Dee);
    if (pee && !refreshUsedLength(m_host))
        return;
    showNotices(m_host, result.notices);
}

} // namespace kfp::ui
