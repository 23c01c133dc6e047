/*
 * Shows the groups held by the group service as rows, each with a colour dot, the name, and edit
 * and delete buttons. Adding and editing share one dialog that has a name field, an error line and
 * a ColorPicker. Its writes go straight to the service, and any failure is shown as a toast. A
 * change to the group list or to the theme triggers a deferred rebuild of every row. m_lastColor
 * carries the last picked colour from one dialog to the next.
 */
#include "GroupPage.h"

#include "ColorPicker.h"
#include "EditorParts.h"
#include "common/NewDialog.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace vantle {

namespace {

// The service is looked up on every call, so the lambdas below need no stored pointer to it.
GroupServiceLogic &groupService() {
    return Registry::instance().putNew<GroupServiceLogic>();
}

// A filled circle in a group's colour.
class ColorDot : public QWidget {
public:
    ColorDot(const QColor &color, int size, QWidget *parent)
        : QWidget(parent)
        , m_color(color) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        // The half-pixel inset keeps the antialiased edge inside the widget's rectangle instead of
        // clipping it flat.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor m_color;
};

// Only failures are reported, with the service's error text as the toast body. Success stays
// silent.
void reportFailure(const Result<void> &result) {
    if (!result)
        showToastFlat(QStringLiteral("保存失败"), result.error(), QStringLiteral("error"));
}

} // namespace

GroupPage::GroupPage(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("groupPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 12, 4);
    layout->setSpacing(12);
    auto *head = new QHBoxLayout;
    head->addWidget(editorHeading(QStringLiteral("分组管理"), this));
    head->addStretch(1);
    QToolButton *add = editorIconButton(EditorIcon::Add, QStringLiteral("添加分组"), this);
    add->setObjectName(QStringLiteral("addGroup"));
    head->addWidget(add);
    layout->addLayout(head);
    connect(add, &QToolButton::clicked, this, [this] { openAddDialog(); });

    auto *list = new QWidget;
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    // Stretch 1 gives the scrolled list all the height the heading row does not use.
    layout->addWidget(editorScroll(list, this), 1);

    // Rebuilt after the button that changed the list has finished its signal.
    auto later = [this] { QTimer::singleShot(0, this, &GroupPage::rebuild); };
    // A theme change also rebuilds the rows, because the row background and the icon colours are
    // baked into style sheets and pixmaps.
    groupService().state().groups.subscribe(this, later);
    mainThemeModel().subscribe(this, later);
    rebuild();
}

void GroupPage::rebuild() {
    // takeAt(0) is repeated until the layout is empty, which also removes the stretch left by the
    // last rebuild. Widgets are hidden at once but deleted later, so a button whose click is still
    // being handled is not freed under it.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    QWidget *list = m_rows->parentWidget();
    // Rows follow the order of the service's list.
    for (const GroupModelPtr &group : groupService().state().groups.value()) {
        QWidget *row = groupRow(group);
        row->setParent(list);
        m_rows->addWidget(row);
    }
    // The trailing stretch keeps the rows packed at the top.
    m_rows->addStretch(1);
}

QWidget *GroupPage::groupRow(const GroupModelPtr &group) {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("groupRow"));
    // The row widget carries its group's id so it can be matched back to the group.
    row->setProperty("groupId", group->id);
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("QWidget#groupRow { background: %1; border-radius: 10px; }")
                           .arg(editorRowColor().name()));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->setSpacing(12);
    // A colour text that is not a hex ARGB number falls back to the theme's primary colour.
    layout->addWidget(new ColorDot(groupColor(group->color, Theme::current().primary), 30, row));
    auto *name = new QLabel(group->name, row);
    name->setObjectName(QStringLiteral("groupName"));
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name, 1);
    QToolButton *edit = editorIconButton(EditorIcon::Edit, QStringLiteral("编辑"), row);
    edit->setObjectName(QStringLiteral("editGroup"));
    QToolButton *remove = editorIconButton(EditorIcon::Delete, QStringLiteral("删除"), row);
    remove->setObjectName(QStringLiteral("deleteGroup"));
    layout->addWidget(edit);
    layout->addWidget(remove);
    // Only the id is captured. Each click looks the group up again and so acts on its current
    // data.
    const QString id = group->id;
    connect(edit, &QToolButton::clicked, this, [this, id] { openEditDialog(id); });
    connect(remove, &QToolButton::clicked, this, [this, id] { deleteGroup(id); });
    return row;
}

// Each host whose groupId matches adds 1, because the comparison's bool converts to 0 or 1. With
// three hosts, two of them in the group, users is 2, and the question names 2 hosts.
void GroupPage::deleteGroup(const QString &groupId) {
    qsizetype users = 0;
    for (const HostModelPtr &host : Registry::instance().putNew<HostServiceLogic>().state().hosts.value())
        users += host->groupId == groupId;
    if (users == 0) {
        // No host uses the group, so it is deleted at once without asking.
        reportFailure(groupService().deleteGroup(groupId));
        return;
    }
    // Deferred: the row (and this button) is rebuilt when the group goes.
    confirmDeleteInUse(QStringLiteral("删除分组"),
                       QStringLiteral("有 %1 台主机使用此分组，删除后这些主机将显示为默认分组。"
                                      "确定删除吗？")
                           .arg(users),
                       this, [groupId] { reportFailure(groupService().deleteGroup(groupId)); });
}

NewDialog *GroupPage::openAddDialog() {
    return openDialog(nullptr);
}

// An unknown id opens nothing and returns null.
NewDialog *GroupPage::openEditDialog(const QString &groupId) {
    GroupModelPtr group = groupService().getGroupById(groupId);
    return group ? openDialog(group) : nullptr;
}

NewDialog *GroupPage::openDialog(const GroupModelPtr &group) {
    const bool editing = group != nullptr;
    // When editing, the picker starts at the group's colour. If that colour cannot be read, the
    // previous last colour is kept.
    if (editing)
        m_lastColor = groupColor(group->color, m_lastColor);
    auto *content = new QWidget;
    content->setObjectName(editing ? QStringLiteral("editGroupDialog")
                                   : QStringLiteral("addGroupDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(14);
    layout->addWidget(
        editorHeading(editing ? QStringLiteral("编辑分组") : QStringLiteral("添加分组"), content));
    auto *name = new QLineEdit;
    name->setObjectName(QStringLiteral("groupNameEdit"));
    name->setPlaceholderText(QStringLiteral("分组名称"));
    if (editing)
        name->setText(group->name);
    layout->addWidget(captioned(QStringLiteral("分组名称"), name, content));
    QLabel *nameError = fieldError(QStringLiteral("groupNameError"), content);
    layout->addWidget(nameError);
    // Any edit to the name hides the error again.
    connect(name, &QLineEdit::textChanged, nameError, &QLabel::hide);
    auto *picker = new ColorPicker(m_lastColor, content);
    layout->addWidget(picker);
    // Every change in the picker is remembered, even if the dialog is then cancelled. The next
    // dialog therefore starts from the last colour picked.
    connect(picker, &ColorPicker::colorChanged, this, [this](const QColor &c) { m_lastColor = c; });

    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("groupCancel"));
    auto *confirm =
        new QPushButton(editing ? QStringLiteral("保存") : QStringLiteral("添加"), content);
    confirm->setObjectName(QStringLiteral("groupConfirm"));
    layout->addLayout(dialogButtons(cancel, confirm));

    NewDialog *dialog = openEditorDialog(content, 520, this, cancel);
    if (!dialog)
        return nullptr;
    // An empty id means adding, so this code relies on stored groups having non-empty ids.
    const QString id = editing ? group->id : QString();
    // The confirm handler lives as long as the dialog, which may outlive the page. The QPointer
    // lets it skip writing the colour once the page is gone.
    QPointer<GroupPage> self(this);
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, name, nameError, picker, id] {
        // A name that is empty or only spaces keeps the dialog open with an error. A valid name is
        // still stored untrimmed.
        if (name->text().trimmed().isEmpty()) {
            showFieldError(nameError, QStringLiteral("请输入分组名称"));
            return;
        }
        if (self)
            self->m_lastColor = picker->color();
        if (id.isEmpty()) {
            auto added = std::make_shared<GroupModel>();
            // A new group gets a random UUID written without braces.
            added->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            added->name = name->text();
            added->color = groupColorText(picker->color());
            reportFailure(groupService().addGroup(added));
        } else if (GroupModelPtr listed = groupService().getGroupById(id)) {
            // A copy, so that the list keeps the stored values if the write fails.
            auto changed = std::make_shared<GroupModel>(*listed);
            // If the group was removed while the dialog was open, the branch above does not run,
            // and nothing is written.
            changed->name = name->text();
            changed->color = groupColorText(picker->color());
            reportFailure(groupService().updateGroup(changed));
        }
        // After validation passes, the dialog closes whether or not the write succeeded. A failure
        // only shows as a toast.
        dialog->close();
    });
    return dialog;
}

} // namespace vantle
