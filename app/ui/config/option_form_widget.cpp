#include "app/ui/config/option_form_widget.h"

#include "app/ui/config/control_names.h"
#include "app/ui/skin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

#include <algorithm>
#include <deque>
#include <string>

namespace kfp::ui {

namespace {

// A group with more rows than this, or with check boxes beside its drop-downs, takes the whole
// width; smaller ones sit two to a row.
constexpr int kHalfWidthRows = 5;

// Units the option tables write in Chinese after a number.
const QString kSecondsUnit = QString::fromUtf8("秒");
const QString kMinutesUnit = QString::fromUtf8("分");

} // namespace

void OptionFormWidget::setUnitFormats(const QString& seconds, const QString& minutes)
{
    m_secondsFormat = seconds;
    m_minutesFormat = minutes;
}

QStringList OptionFormWidget::itemsOf(const chips::Control& control) const
{
    QStringList items;
    for (const std::string& item : control.items) {
        QString text = QString::fromStdString(item);
        for (const auto& [unit, format] :
             {std::pair{kSecondsUnit, m_secondsFormat}, std::pair{kMinutesUnit, m_minutesFormat}}) {
            if (!format.isEmpty() && text.size() > unit.size() && text.endsWith(unit)) {
                text = format.arg(text.chopped(unit.size()));
                break;
            }
        }
        items << text;
    }
    return items;
}

OptionFormWidget::OptionFormWidget(chips::OptionForm& form, std::span<const GroupBoxId> groupIds,
                                   std::span<const LabelId> labelIds, QWidget* parent)
    : QWidget(parent), m_form(form)
{
    build(groupIds, labelIds);
    refresh();
}

void OptionFormWidget::build(std::span<const GroupBoxId> groupIds,
                             std::span<const LabelId> labelIds)
{
    // Groups in the order the table first names them, each with its controls in table order.
    std::vector<std::string> captions;
    std::vector<std::vector<const chips::Control*>> members;
    for (const chips::ControlDef& def : m_form.controlTable()) {
        const chips::Control* control = m_form.control(def.id);
        if (control == nullptr)
            continue;
        const std::string caption(def.group);
        auto found = std::find(captions.begin(), captions.end(), caption);
        if (found == captions.end()) {
            captions.push_back(caption);
            members.emplace_back();
            found = captions.end() - 1;
        }
        members[static_cast<std::size_t>(found - captions.begin())].push_back(control);
    }

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int row = 0;
    int column = 0;
    for (std::size_t g = 0; g < captions.size(); ++g) {
        const auto [box, wide] = buildGroup(captions[g], members[g], labelIds);
        for (const GroupBoxId& named : groupIds) {
            if (named.caption == captions[g])
                box->setObjectName(controlName(named.id));
        }
        Group group{box, {}};
        for (const chips::Control* control : members[g])
            group.controls.push_back(control->id);
        m_groups.push_back(std::move(group));

        if (wide) {
            if (column != 0)
                ++row;
            grid->addWidget(box, row++, 0, 1, 2);
            column = 0;
        } else {
            grid->addWidget(box, row, column);
            column = 1 - column;
            if (column == 0)
                ++row;
        }
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row + 1, 1);
}

std::pair<QGroupBox*, bool>
OptionFormWidget::buildGroup(const std::string& caption,
                             const std::vector<const chips::Control*>& members,
                             std::span<const LabelId> labelIds)
{
    auto* box = new QGroupBox(QString::fromStdString(caption), this);
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);

    const auto isList = [](const chips::Control* c) {
        return c->kind == chips::ControlKind::DropDown;
    };
    const bool bareLists = std::any_of(members.begin(), members.end(),
                                       [&](auto* c) { return isList(c) && c->caption.empty(); });
    const bool labelledLists = std::any_of(
        members.begin(), members.end(), [&](auto* c) { return isList(c) && !c->caption.empty(); });

    // Left column: a check box with the drop-down it picks a value for, or a label with its
    // drop-down. Right column: the group's other check boxes beside them. Groups of check boxes
    // only fill two columns.
    int leftRow = 0;
    int rightRow = 0;
    int flow = 0;
    std::deque<int> openBoxRows; // rows whose check box still waits for its drop-down
    for (const chips::Control* control : members) {
        if (control->kind == chips::ControlKind::CheckBox) {
            QCheckBox* check = makeCheckBox(*control);
            if (bareLists) {
                grid->addWidget(check, leftRow, 0);
                openBoxRows.push_back(leftRow++);
            } else if (labelledLists) {
                grid->addWidget(check, rightRow++, 2);
            } else {
                grid->addWidget(check, flow / 2, flow % 2);
                ++flow;
            }
        } else if (control->kind == chips::ControlKind::DropDown) {
            QComboBox* list = makeList(*control);
            if (!control->caption.empty()) {
                QLabel* label = makeLabel(*control, labelIds);
                grid->addWidget(label, leftRow, 0);
                grid->addWidget(list, leftRow++, 1);
            } else if (!openBoxRows.empty()) {
                grid->addWidget(list, openBoxRows.front(), 1);
                openBoxRows.pop_front();
            } else {
                grid->addWidget(list, leftRow++, 1);
            }
        }
    }
    // Lists keep their own width; what is left stays on the right.
    grid->setColumnStretch(3, 1);
    const int rows = std::max({leftRow, rightRow, (flow + 1) / 2});
    return {box, rows > kHalfWidthRows || (labelledLists && rightRow > 0)};
}

QCheckBox* OptionFormWidget::makeCheckBox(const chips::Control& control)
{
    auto* check = new QCheckBox(QString::fromStdString(control.caption), this);
    check->setObjectName(controlName(control.id));
    const int id = control.id;
    // Every way of changing the box reaches the form: a click, the keyboard and a screen
    // reader's toggle action (which toggles without a click). The widget's own refresh is not
    // a change, and a state the form already holds needs no click.
    connect(check, &QCheckBox::toggled, this, [this, id](bool checked) {
        if (m_refreshing)
            return;
        const chips::Control* state = m_form.control(id);
        if (state != nullptr && state->checked != checked)
            onClicked(id);
    });
    m_entries.push_back({id, check, nullptr, nullptr});
    return check;
}

QComboBox* OptionFormWidget::makeList(const chips::Control& control)
{
    auto* list = new QComboBox(this);
    list->setObjectName(controlName(control.id));
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const int id = control.id;
    connect(list, &QComboBox::currentIndexChanged, this, [this, id](int index) {
        if (!m_refreshing)
            onSelected(id, index);
    });
    m_entries.push_back({id, nullptr, list, nullptr});
    return list;
}

QLabel* OptionFormWidget::makeLabel(const chips::Control& control,
                                    std::span<const LabelId> labelIds)
{
    auto* label = new QLabel(QString::fromStdString(control.caption), this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    skinWindow(label, kSkinLabel, "StaticMessage");
    for (const LabelId& named : labelIds) {
        if (named.control == control.id)
            label->setObjectName(controlName(named.id));
    }
    Entry& owner = entry(control.id);
    label->setBuddy(owner.list);
    owner.label = label;
    return label;
}

OptionFormWidget::Entry& OptionFormWidget::entry(int id)
{
    return *std::find_if(m_entries.begin(), m_entries.end(),
                         [id](const Entry& e) { return e.id == id; });
}

void OptionFormWidget::refresh()
{
    m_refreshing = true;
    for (Entry& e : m_entries) {
        const chips::Control* control = m_form.control(e.id);
        if (control == nullptr)
            continue;
        QWidget* widget = e.box != nullptr ? static_cast<QWidget*>(e.box) : e.list;
        if (e.box != nullptr) {
            e.box->setChecked(control->checked);
        } else {
            const QStringList items = itemsOf(*control);
            QStringList shown;
            for (int i = 0; i < e.list->count(); ++i)
                shown << e.list->itemText(i);
            if (shown != items) {
                e.list->clear();
                e.list->addItems(items);
            }
            e.list->setCurrentIndex(control->selected);
        }
        widget->setEnabled(control->enabled);
        widget->setVisible(control->visible);
        if (e.label != nullptr) {
            e.label->setEnabled(control->enabled);
            e.label->setVisible(control->visible);
        }
    }
    for (const Group& group : m_groups) {
        const bool anyShown =
            std::any_of(group.controls.begin(), group.controls.end(), [&](int id) {
                const chips::Control* control = m_form.control(id);
                return control != nullptr && control->visible;
            });
        group.box->setVisible(anyShown);
    }
    m_refreshing = false;
}

void OptionFormWidget::onClicked(int id)
{
    m_form.click(id);
    refresh();
    emit optionChanged(id);
}

void OptionFormWidget::onSelected(int id, int index)
{
    m_form.select(id, index);
    refresh();
    emit optionChanged(id);
}

} // namespace kfp::ui
