#pragma once

#include "model/ConfigItem.h"

#include <QWidget>

class QVBoxLayout;

namespace vantle {

class NewDialog;

// The settings page: one card per visible settings group with a row per setting, then the
// highlight rules, community, partners and version sections.
class ConfigsPage : public QWidget {
    Q_OBJECT
public:
    explicit ConfigsPage(QWidget *parent = nullptr);

    // The row of a setting, by its key (tests).
    QWidget *row(const QString &name) const;
    // Opens the number or text dialog of a setting.
    NewDialog *openEditDialog(const ConfigItemPtr &item);

private:
    void rebuild();
    QWidget *card(const QString &title, QVBoxLayout **rows);
    QWidget *settingRow(const ConfigItemPtr &item);
    QWidget *plainRow(const QString &title, const QString &subtitle, QWidget *control);

    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
};

// The subtitle a setting shows for its type and value.
QString configSubtitle(const ConfigItem &item);

} // namespace vantle
