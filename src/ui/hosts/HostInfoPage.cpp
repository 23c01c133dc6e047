/*
 * Builds the host editor's two form pages over one shared AddLogic state. Each input starts from
 * its field in AddState and writes back on change: line edits through bind, and the combo boxes,
 * chips and remark through their own handlers. The group and certificate drop-downs are refilled
 * whenever the group or certificate service's list changes, and they keep the chosen id. Saving
 * goes through AddLogic::save. A bad port is shown under the port field, and only a successful
 * save emits saved.
 */
#include "HostInfoPage.h"

#include "AddLogic.h"
#include "EditorParts.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "theme/Theme.h"
#include "util/TermEncodings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace vantle {

namespace {

// Visible height of the remark box, in text lines; see its fixed height below.
constexpr int kRemarkLines = 3;

// Builds a line edit with an object name, a placeholder hint and the starting text taken from the
// state.
QLineEdit *lineEdit(const QString &objectName, const QString &hint, const QString &text) {
    auto *edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    edit->setText(text);
    return edit;
}

// A row of two inputs sharing the width three to one.
QHBoxLayout *pairRow(QWidget *wide, QWidget *narrow) {
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(wide, 3);
    row->addWidget(narrow, 1);
    return row;
}

// Writes every text change into the reactive value, but skips the set when the value already
// equals the text, so setting the same text again raises no extra notification. The connection's
// context is the edit itself, so the connection ends when the edit is destroyed.
void bind(QLineEdit *edit, Reactive<QString> &value) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [&value](const QString &text) {
        if (value.value() != text)
            value.set(text);
    });
}

} // namespace

HostInfoPage::HostInfoPage(AddLogic &logic, QWidget *parent)
    : QWidget(parent)
    , m_logic(logic) {
    setObjectName(QStringLiteral("hostInfoPage"));
    AddState &state = logic.state();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 4, 12, 4);
    layout->setSpacing(14);
    // The whole form sits inside editorScroll's scroll area, so a short editor window scrolls
    // instead of squeezing the fields.
    outer->addWidget(editorScroll(body, this));

    layout->addWidget(editorHeading(QStringLiteral("基本信息"), body));

    m_group = new QComboBox;
    m_group->setObjectName(QStringLiteral("hostGroup"));
    m_group->setPlaceholderText(QStringLiteral("请选择分组"));
    layout->addWidget(captioned(QStringLiteral("分组"), m_group, body));
    // activated fires only on a user's choice, not on reloadGroups' setCurrentIndex, so refilling
    // the list never rewrites groupId.
    connect(m_group, &QComboBox::activated, this,
            [this, &state](int index) { state.groupId.set(m_group->itemData(index).toString()); });

    auto *name = lineEdit(QStringLiteral("hostName"), QStringLiteral("我的服务器"),
                          state.nameController.value());
    auto *order =
        lineEdit(QStringLiteral("hostOrder"), QStringLiteral("0"), state.orderController.value());
    // Only digits can be typed; the pattern also accepts an empty field, so the order can still be
    // empty when saved.
    order->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), order));
    bind(name, state.nameController);
    bind(order, state.orderController);
    layout->addLayout(pairRow(captioned(QStringLiteral("名称"), name, body),
                              captioned(QStringLiteral("排序"), order, body)));

    auto *address = lineEdit(QStringLiteral("hostAddress"), QStringLiteral("请输入主机地址"),
                             state.ipController.value());
    m_port =
        lineEdit(QStringLiteral("hostPort"), QStringLiteral("22"), state.portController.value());
    bind(address, state.ipController);
    bind(m_port, state.portController);
    // The port's message sits right under the field, in the width of the whole row so that
    // it stays on one line.
    auto *addressBlock = new QVBoxLayout;
    addressBlock->setSpacing(4);
    addressBlock->addLayout(pairRow(captioned(QStringLiteral("地址"), address, body),
                                    captioned(QStringLiteral("端口"), m_port, body)));
    m_portError = new QLabel(body);
    m_portError->setObjectName(QStringLiteral("portError"));
    m_portError->setAlignment(Qt::AlignRight);
    m_portError->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;")
                                   .arg(QColor::fromRgba(ToastColors::error).name()));
    m_portError->hide();
    addressBlock->addWidget(m_portError);
    layout->addLayout(addressBlock);
    // textEdited fires only for the user's typing, so a keystroke hides a shown port error, while
    // text set from code leaves the error in place.
    connect(m_port, &QLineEdit::textEdited, this, [this] { showPortError(QString()); });

    auto *chipRow = new QHBoxLayout;
    chipRow->setSpacing(8);
    chipRow->addWidget(new QLabel(QStringLiteral("验证方式: "), body));
    m_chips = new QButtonGroup(this);
    m_chips->setExclusive(true);
    // Chip ids 0, 1 and 2 are the connection types: showType shows the password row for 0, the
    // certificate row for 1, and neither row for 2.
    const char *const chipLabels[] = {"密码", "证书", "KeyBoard"};
    for (int type = 0; type < 3; ++type) {
        auto *chip = new QPushButton(QString::fromUtf8(chipLabels[type]), body);
        chip->setObjectName(QStringLiteral("typeChip%1").arg(type));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        m_chips->addButton(chip, type);
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    layout->addLayout(chipRow);
    // A click only writes the state. The subscription below then calls showType, so a type set
    // from anywhere else updates the chips and rows the same way.
    connect(m_chips, &QButtonGroup::idClicked, this,
            [&state](int type) { state.connectionType.set(type); });
    state.connectionType.subscribe(this,
                                   [this, &state] { showType(state.connectionType.value()); });

    auto *user = lineEdit(QStringLiteral("hostUser"), QStringLiteral("root"),
                          state.usernameController.value());
    bind(user, state.usernameController);
    layout->addWidget(captioned(QStringLiteral("登录用户"), user, body));

    auto *password = lineEdit(QStringLiteral("hostPassword"), QStringLiteral("请输入密码"),
                              state.passwordController.value());
    password->setEchoMode(QLineEdit::Password);
    bind(password, state.passwordController);
    m_passwordRow = captioned(QStringLiteral("登录密码"), password, body);
    layout->addWidget(m_passwordRow);

    m_certificate = new QComboBox;
    m_certificate->setObjectName(QStringLiteral("hostCertificate"));
    m_certificate->setPlaceholderText(QStringLiteral("请选择证书"));
    m_certificateRow = captioned(QStringLiteral("证书"), m_certificate, body);
    layout->addWidget(m_certificateRow);
    connect(m_certificate, &QComboBox::activated, this, [this, &state](int index) {
        state.certificateId.set(m_certificate->itemData(index).toString());
    });

    auto *remark = new QPlainTextEdit;
    remark->setObjectName(QStringLiteral("hostRemark"));
    remark->setPlaceholderText(QStringLiteral("请输入备注"));
    remark->setPlainText(state.remarkController.value());
    remark->setTabChangesFocus(true);
    const int lineHeight = remark->fontMetrics().lineSpacing();
    // Three text lines plus 22 pixels; with a line spacing of 17 this gives 17 * 3 + 22 = 73
    // pixels.
    remark->setFixedHeight(lineHeight * kRemarkLines + 22);
    connect(remark, &QPlainTextEdit::textChanged, this,
            [remark, &state] { state.remarkController.set(remark->toPlainText()); });
    layout->addWidget(captioned(QStringLiteral("主机备注"), remark, body));

    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_save = new QPushButton(QStringLiteral("保存"), body);
    m_save->setObjectName(QStringLiteral("hostSave"));
    m_saveConnect = new QPushButton(QStringLiteral("保存并连接"), body);
    m_saveConnect->setObjectName(QStringLiteral("hostSaveConnect"));
    for (QPushButton *button : {m_save, m_saveConnect}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumWidth(96);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(m_save, &QPushButton::clicked, this, [this] { save(false); });
    connect(m_saveConnect, &QPushButton::clicked, this, [this] { save(true); });

    // Both services' lists drive the drop-downs: any change refills them, and the calls at the end
    // fill them once before any change arrives.
    auto &groups = Registry::instance().putNew<GroupServiceLogic>();
    auto &certificates = Registry::instance().putNew<CertificateServiceLogic>();
    groups.state().groups.subscribe(this, [this] { reloadGroups(); });
    certificates.state().certificates.subscribe(this, [this] { reloadCertificates(); });
    mainThemeModel().subscribe(this, [this] { restyleChips(); });
    reloadGroups();
    reloadCertificates();
    // Checks the stored type's chip and shows the matching row before the page is first painted.
    showType(state.connectionType.value());
}

void HostInfoPage::reloadGroups() {
    // The chosen id is read before clear(), because clearing resets the box's current index.
    const QString selected = m_logic.state().groupId.value();
    m_group->clear();
    // The default entry, with the data "default", always comes first, ahead of the service's
    // groups.
    m_group->addItem(QStringLiteral("默认分组"), QStringLiteral("default"));
    for (const GroupModelPtr &group :
         Registry::instance().putNew<GroupServiceLogic>().state().groups.value())
        m_group->addItem(group->name, group->id);
    // An id with no entry makes findData return -1, which leaves the box unselected with its
    // placeholder showing.
    m_group->setCurrentIndex(m_group->findData(selected));
}

void HostInfoPage::reloadCertificates() {
    const QString selected = m_logic.state().certificateId.value();
    m_certificate->clear();
    for (const CertificateModelPtr &certificate :
         Registry::instance().putNew<CertificateServiceLogic>().state().certificates.value())
        m_certificate->addItem(certificate->name, certificate->id);
    // An empty id selects nothing; an id no longer in the list also gives -1 from findData.
    m_certificate->setCurrentIndex(selected.isEmpty() ? -1 : m_certificate->findData(selected));
}

void HostInfoPage::showType(int type) {
    // button returns null for a type outside 0 to 2; such a type checks no chip and hides both
    // rows.
    if (QAbstractButton *chip = m_chips->button(type))
        chip->setChecked(true);
    m_passwordRow->setVisible(type == 0);
    m_certificateRow->setVisible(type == 1);
    restyleChips();
}

void HostInfoPage::restyleChips() {
    const Theme &theme = Theme::current();
    // Grey with some transparency keeps an edge on the panel's tint in both themes.
    const QColor outline = theme.withAlpha(Qt::gray, 0.6);
    const QString css =
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                       " border-radius: 14px; padding: 4px 14px; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:checked { background: %4; color: %5; border: 1px solid %5; }")
            .arg(theme.text.name(), outline.name(QColor::HexArgb),
                 theme.withAlpha(Qt::gray, 0.15).name(QColor::HexArgb),
                 theme.withAlpha(theme.primary, 0.18).name(QColor::HexArgb), theme.primary.name());
    // Every chip gets the same sheet, and its :checked rule gives the selected chip its look.
    for (QAbstractButton *chip : m_chips->buttons())
        chip->setStyleSheet(css);
}

void HostInfoPage::showPortError(const QString &message) {
    m_portError->setText(message);
    m_portError->setVisible(!message.isEmpty());
    // The error property lets the style sheet mark the field. Qt doesn't restyle a widget when a
    // dynamic property changes, so unpolish and polish reapply the sheet.
    m_port->setProperty("error", !message.isEmpty());
    m_port->style()->unpolish(m_port);
    m_port->style()->polish(m_port);
}

void HostInfoPage::save(bool connect) {
    // AddLogic::save does the checking and storing; this page only reacts to the outcome it
    // returns.
    const AddLogic::SaveOutcome outcome = m_logic.save(connect);
    // A bad port keeps the editor open: the message shows under the field, and focus moves there
    // so the user can correct it.
    if (outcome.status == AddLogic::SaveStatus::BadPort) {
        showPortError(outcome.message);
        m_port->setFocus();
        return;
    }
    // Any other outcome clears an earlier port error. Only Saved emits saved, so any other status
    // leaves the editor open with no message from this page.
    showPortError(QString());
    if (outcome.status == AddLogic::SaveStatus::Saved)
        Q_EMIT saved();
}

// ---- terminal settings ----

HostTermPage::HostTermPage(AddLogic &logic, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("hostTermPage"));
    AddState &state = logic.state();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 12, 4);
    layout->setSpacing(14);
    layout->addWidget(editorHeading(QStringLiteral("终端设置"), this));
    m_encoding = new QComboBox;
    m_encoding->setObjectName(QStringLiteral("hostEncoding"));
    m_encoding->setPlaceholderText(QStringLiteral("请选择终端编码分组"));
    m_encoding->setMaxVisibleItems(14);
    m_encoding->addItems(encodings());
    // indexOf gives -1 for an encoding that isn't in the list, which leaves the box on its
    // placeholder.
    m_encoding->setCurrentIndex(encodings().indexOf(state.encoding.value()));
    layout->addWidget(captioned(QStringLiteral("终端编码"), m_encoding, this));
    layout->addStretch(1);
    // The item's text itself is stored, so the state holds the same strings that encodings()
    // lists.
    connect(m_encoding, &QComboBox::activated, this,
            [this, &state](int index) { state.encoding.set(m_encoding->itemText(index)); });
}

} // namespace vantle
