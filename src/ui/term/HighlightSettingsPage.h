#pragma once

#include "model/HighlightModel.h"

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace vantle {

class HighlightServiceLogic;
class NewDialog;

// The highlight rules: one card per rule with its colour, name and pattern, a menu to edit or
// delete it, and a floating button that adds a rule. It follows the rule list of the service.
class HighlightSettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogWidth = 500;

    explicit HighlightSettingsPage(QWidget *parent = nullptr);

    // The add and edit dialogs ("添加高亮", "编辑高亮"), over the window of this page.
    NewDialog *openAddDialog();
    NewDialog *openEditDialog(const HighlightModelPtr &rule);

    QPushButton *addButton() const { return m_addButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    QWidget *ruleCard(const HighlightModelPtr &rule);
    NewDialog *openRuleDialog(const HighlightModelPtr &rule);

    HighlightServiceLogic &m_service;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPushButton *m_addButton = nullptr;
};

// Opens the highlight rules in the shared dialog, 500 px wide, over the window of anchor.
NewDialog *showHighlightSettings(QWidget *anchor = nullptr);

} // namespace vantle
