#pragma once

// Room ui/settings: includes only the rooms below it (common, i18n, term, theme); none of them
// includes it.

#include "model/ConfigItem.h"

#include <QWidget>
#include <functional>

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
    // Edits a setting's value; save, when given, stores a text value in place of the settings
    // service (and may refuse it with a reason).
    using Saver = std::function<Result<void>(const QString &)>;
    NewDialog *openEditDialog(const ConfigItemPtr &item, Saver save = {});
    // The cloud service's address, checked before it is kept.
    NewDialog *openServerAddressDialog();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *qrCodeRow();
    QWidget *partnerRow();
    QWidget *card(const QString &title, QVBoxLayout **rows);
    QWidget *settingRow(const ConfigItemPtr &item);
    QWidget *plainRow(const QString &title, const QString &subtitle, QWidget *control);

    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
};

// The subtitle a setting shows for its type and value.
QString configSubtitle(const ConfigItem &item);

} // namespace vantle
