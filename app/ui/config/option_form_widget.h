// Draws an option form: its check boxes and drop-downs, each named by its control id, in the
// group boxes the form names, with their labels. Clicks and selections go to the form, which
// applies its rules; the widget then shows the form's state again. No rule lives here.
#pragma once

#include "app/chips/option_form.h"
#include "app/ui/config/pane_layouts.h"

#include <QWidget>

#include <span>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;

namespace kfp::ui {

class OptionFormWidget : public QWidget {
    Q_OBJECT
public:
    // The controls of the form's table; `groupIds` and `labelIds` name the group boxes and labels
    // that carry control ids of their own.
    OptionFormWidget(chips::OptionForm& form, std::span<const GroupBoxId> groupIds,
                     std::span<const LabelId> labelIds, QWidget* parent = nullptr);

    // Shows the form's state: checks, entries and selection, enabled and visible flags. A group
    // box shows while any of its controls does.
    void refresh();
    // How an entry made of a number and a unit the option tables write in Chinese (秒 seconds,
    // 分 minutes) is shown: "%1" in the format stands for the number. Empty formats show the
    // table's text; takes effect at the next refresh().
    void setUnitFormats(const QString& seconds, const QString& minutes);

signals:
    // The form has taken a click or a selection of control `id` and applied its rules.
    void optionChanged(int id);

private:
    struct Entry {
        int id = 0;
        QCheckBox* box = nullptr;
        QComboBox* list = nullptr;
        QLabel* label = nullptr;
    };
    struct Group {
        QGroupBox* box = nullptr;
        std::vector<int> controls;
    };

    void build(std::span<const GroupBoxId> groupIds, std::span<const LabelId> labelIds);
    // The group box and whether it takes the whole width.
    std::pair<QGroupBox*, bool> buildGroup(const std::string& caption,
                                           const std::vector<const chips::Control*>& members,
                                           std::span<const LabelId> labelIds);
    QCheckBox* makeCheckBox(const chips::Control& control);
    QComboBox* makeList(const chips::Control& control);
    QLabel* makeLabel(const chips::Control& control, std::span<const LabelId> labelIds);
    Entry& entry(int id);
    QStringList itemsOf(const chips::Control& control) const;

    void onClicked(int id);
    void onSelected(int id, int index);

    chips::OptionForm& m_form;
    std::vector<Entry> m_entries;
    std::vector<Group> m_groups;
    bool m_refreshing = false;
    QString m_secondsFormat;
    QString m_minutesFormat;
};

} // namespace kfp::ui
