#pragma once

#include "model/GroupModel.h"

#include <QColor>
#include <QWidget>

class QVBoxLayout;

namespace vantle {

class NewDialog;

// The host editor's group management: the groups with their colours, added, edited and
// deleted directly in the group service.
class GroupPage : public QWidget {
    Q_OBJECT
public:
    // The picker's colour when the page opens.
    static constexpr quint32 kStartColor = 0xFF2196F3;

    explicit GroupPage(QWidget *parent = nullptr);

    // The dialogs, returned for callers that drive them.
    NewDialog *openAddDialog();
    // Deletes at once, or asks first when hosts still use it (saying how many).
    void deleteGroup(const QString &groupId);
    NewDialog *openEditDialog(const QString &groupId);
    QColor lastColor() const { return m_lastColor; }

private:
    void rebuild();
    QWidget *groupRow(const GroupModelPtr &group);
    NewDialog *openDialog(const GroupModelPtr &group);

    QVBoxLayout *m_rows;
    QColor m_lastColor = QColor::fromRgba(kStartColor);
};

} // namespace vantle
