/*
 * Builds the settings page as a scrolling column of cards and rebuilds it whole whenever its data
 * changes. The constructor subscribes to the ConfigServiceLogic settings list, the theme model and
 * ConfigsLogic's QR code and partner lists; each one posts rebuild to the event loop instead of
 * calling it. rebuild throws away every card and makes one card per settings group except the
 * hidden one, through card, settingRow and plainRow. It then adds fixed cards for highlights, the
 * cloud address, community codes, partners and the version. Switches and option lists save through
 * ConfigServiceLogic::updateConfig, while number and text settings go through openEditDialog. When
 * a save fails, a switch or option list goes back to the stored choice and a toast is shown; an
 * edit dialog keeps the typed text and stays open.
 */
#include "ConfigsPage.h"

#include "ConfigsLogic.h"
#include "ToggleSwitch.h"
#include "common/Desktop.h"
#include "common/Icons.h"
#include "common/NetworkPicture.h"
#include "common/NewDialog.h"
#include "http/ServerSettings.h"
#include "logic/ConfigServiceLogic.h"
#include "term/HighlightSettingsPage.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

namespace {

// Settings whose group equals this name get no card on the page.
const QString kHiddenGroup = QStringLiteral("杂项");

// Both accessors go through Registry::putNew and return the registry's instance on every call.
ConfigServiceLogic &configs() { return Registry::instance().putNew<ConfigServiceLogic>(); }
ConfigsLogic &configsLogic() { return Registry::instance().putNew<ConfigsLogic>(); }

constexpr int kQrCodeSide = 150;
// Blur is applied only when a code has no picture of its own and the fallback picture is shown.
constexpr double kQrBlurSigma = 4;
constexpr double kQrVeil = 0.2;
// Rows wrap so that the page never grows wider than the window.
constexpr int kQrPerRow = 5;
constexpr int kPartnersPerRow = 4;

// Shows an error toast when a setting could not be stored; the caller restores the control itself.
void reportNotSaved(const QString &error) {
    showToastFlat(QStringLiteral("设置保存失败"), error, QStringLiteral("error"));
}

// Turns a stored value into the text shown in subtitles and edit fields: Null gives an empty
// string, and any other unlisted kind shows its kindName.
QString valueText(const BoxValue &value) {
    switch (value.kind()) {
    case BoxValue::Kind::Text:
        return value.toText();
    case BoxValue::Kind::Int:
        return QString::number(value.toInt());
    case BoxValue::Kind::Double:
        return QString::number(value.toDouble());
    case BoxValue::Kind::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case BoxValue::Kind::Null:
        return QString();
    default:
        return value.kindName();
    }
}

// May be given a null parent; plainRow later reparents it into its row.
QToolButton *editButton(QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("editButton"));
    button->setIcon(themedIcon(IconName::Edit, Theme::current().text, 18));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none;"
                                         " padding: 6px; border-radius: 6px; }"
                                         "QToolButton:hover { background: rgba(128,128,128,0.2); }"));
    return button;
}

} // namespace

// Builds the second line under a setting. For a switch, anything but a stored true reads as off.
// For an option, an Int value is matched by id against the options, with separate texts for no
// option list and for no match. An unlisted type gets its own fixed text.
QString configSubtitle(const ConfigItem &item) {
    if (item.type == QLatin1String("switch"))
        return item.value.kind() == BoxValue::Kind::Bool && item.value.toBool()
                   ? QStringLiteral("开启")
                   : QStringLiteral("关闭");
    if (item.type == QLatin1String("number"))
        return QStringLiteral("当前值: ") + valueText(item.value);
    if (item.type == QLatin1String("text")) {
        // Only the two font settings get a hint about installed font names before their value.
        if (item.name == QLatin1String("font_family") || item.name == QLatin1String("font_family_term"))
            return QStringLiteral("可修改为本机已安装字体的名称,当前字体：") + valueText(item.value);
        return valueText(item.value);
    }
    if (item.type == QLatin1String("option")) {
        if (!item.options)
            return QStringLiteral("未设置");
        for (const ConfigOptionPtr &option : *item.options)
            if (item.value.kind() == BoxValue::Kind::Int && option->id == item.value.toInt())
                return option->name;
        return QStringLiteral("未知选项");
    }
    return QStringLiteral("未知配置类型");
}

ConfigsPage::ConfigsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    // The list scrolls below the window's caption buttons, never under them.
    outer->setContentsMargins(0, 36, 0, 0);
    // m_content below is handed to this scroll area by setWidget; resizable keeps the cards as
    // wide as the viewport.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("settingsContent"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(24, 12, 32, 24);
    m_column->setSpacing(16);
    scroll->setWidget(m_content);

    configs().state().configs.subscribe(this, [this] {
        // Rebuilt after the control that changed the setting has finished its signal.
        QTimer::singleShot(0, this, &ConfigsPage::rebuild);
    });
    // The theme and both link lists use the same deferred rebuild; several changes in one turn
    // post several full rebuilds.
    mainThemeModel().subscribe(this, [this] { QTimer::singleShot(0, this, &ConfigsPage::rebuild); });
    ConfigsState &links = configsLogic().state();
    links.qrCodes.subscribe(this, [this] { QTimer::singleShot(0, this, &ConfigsPage::rebuild); });
    links.friends.subscribe(this, [this] { QTimer::singleShot(0, this, &ConfigsPage::rebuild); });
    // First build with whatever the lists hold now; the subscriptions above keep the page up to
    // date afterwards.
    rebuild();
}

void ConfigsPage::showEvent(QShowEvent *event) {
    // The base handler runs first; each reply then replaces its list, and the subscriptions
    // rebuild the page.
    QWidget::showEvent(event);
    // Each visit asks for the community codes and partner links again.
    configsLogic().getQRCodes();
    configsLogic().getFriendsLogo();
}

// Lays the codes out in a grid by count: placed / kQrPerRow is the row and placed % kQrPerRow the
// column, so the seventh code (placed 6) goes to row 1, column 1.
QWidget *ConfigsPage::qrCodeRow() {
    auto *row = new QWidget(m_content);
    row->setObjectName(QStringLiteral("qrCodeRow"));
    auto *layout = new QGridLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(20);
    int placed = 0;
    const QString fallback = ServerSettings::defaultQrCodeUrl();
    for (const QRCodeModel &code : configsLogic().state().qrCodes.value()) {
        auto *item = new QWidget(row);
        item->setObjectName(QStringLiteral("qrCode"));
        auto *column = new QVBoxLayout(item);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto *name = new QLabel(code.name, item);
        name->setObjectName(QStringLiteral("qrCodeName"));
        name->setTextFormat(Qt::PlainText);
        name->setAlignment(Qt::AlignHCenter);
        column->addWidget(name);
        // A code whose url is empty after trimming shows the fallback picture, blurred by
        // kQrBlurSigma; a code with its own url is shown sharp.
        const bool own = !code.url.trimmed().isEmpty();
        NetworkPicture::Look look;
        look.radius = 8;
        look.whiteVeil = kQrVeil;
        look.blurSigma = own ? 0 : kQrBlurSigma;
        auto *picture = new NetworkPicture(QSize(kQrCodeSide, kQrCodeSide), look, item);
        picture->setObjectName(QStringLiteral("qrCodePicture"));
        picture->load(own ? code.url : fallback);
        column->addWidget(picture);
        layout->addWidget(item, placed / kQrPerRow, placed % kQrPerRow);
        ++placed;
    }
    // The empty stretched column after the last one keeps the codes packed to the left.
    layout->setColumnStretch(kQrPerRow, 1);
    return row;
}

// Each partner is a flat button holding a picture, name and description. The children pass mouse
// events through, so a click anywhere reaches the button.
QWidget *ConfigsPage::partnerRow() {
    const Theme &theme = Theme::current();
    auto *row = new QWidget(m_content);
    row->setObjectName(QStringLiteral("partnerRow"));
    auto *layout = new QGridLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(16);
    int placed = 0;
    QColor described = theme.text;
    // The description uses the theme's text colour at 80% alpha, written out as a #AARRGGBB name.
    described.setAlphaF(0.8f);
    for (const Friend &partner : configsLogic().state().friends.value()) {
        auto *link = new QPushButton(row);
        link->setObjectName(QStringLiteral("partnerLink"));
        link->setCursor(Qt::PointingHandCursor);
        link->setProperty("url", partner.url);
        link->setStyleSheet(QStringLiteral("QPushButton#partnerLink { background: transparent; "
                                           "border: none; border-radius: 8px; padding: 8px; }"
                                           "QPushButton#partnerLink:hover { background: "
                                           "rgba(128, 128, 128, 0.15); }"));
        auto *column = new QVBoxLayout(link);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(4);
        NetworkPicture::Look look;
        look.radius = 6;
        auto *picture = new NetworkPicture(QSize(160, 64), look, link);
        picture->setObjectName(QStringLiteral("partnerPicture"));
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A dark theme takes the svgBlack picture and a light theme svgWhite.
        picture->load(theme.dark ? partner.svgBlack : partner.svgWhite);
        column->addWidget(picture, 0, Qt::AlignLeft);
        auto *name = new QLabel(partner.name, link);
        name->setObjectName(QStringLiteral("partnerName"));
        name->setTextFormat(Qt::PlainText);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont font = name->font();
        font.setPointSize(16);
        font.setBold(true);
        name->setFont(font);
        column->addWidget(name);
        auto *description = new QLabel(partner.description, link);
        description->setObjectName(QStringLiteral("partnerDescription"));
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        description->setMaximumWidth(220);
        description->setAttribute(Qt::WA_TransparentForMouseEvents);
        font = description->font();
        font.setPointSize(14);
        font.setBold(false);
        description->setFont(font);
        description->setStyleSheet(QStringLiteral("color: %1;").arg(described.name(QColor::HexArgb)));
        column->addWidget(description);
        // The minimum size comes from the inner column, so the grid leaves each button room for
        // its picture, name and description.
        link->setMinimumSize(column->sizeHint());
        // The url is copied so the handler does not depend on the list entry after a rebuild.
        const QString url = partner.url;
        connect(link, &QPushButton::clicked, this, [url] {
            (void)configsLogic().openPartnerUrl(url); // a failure is shown as a toast
        });
        layout->addWidget(link, placed / kPartnersPerRow, placed % kPartnersPerRow);
        ++placed;
    }
    // As in qrCodeRow, a stretched extra column keeps the partners packed to the left.
    layout->setColumnStretch(kPartnersPerRow, 1);
    return row;
}

// Returns the card and writes its layout to *rows, so the caller adds rows under the title; rows
// must not be null. A dark theme brightens the background by 1.5 through adjustColorBrightness,
// and a light one uses a fixed grey.
QWidget *ConfigsPage::card(const QString &title, QVBoxLayout **rows) {
    const Theme &theme = Theme::current();
    auto *box = new QWidget(m_content);
    box->setObjectName(QStringLiteral("settingsCard"));
    box->setAttribute(Qt::WA_StyledBackground);
    QColor fill = theme.dark ? adjustColorBrightness(theme.background, 1.5) : QColor(0xF4, 0xF5, 0xF7);
    box->setStyleSheet(QStringLiteral("QWidget#settingsCard { background: %1; border-radius: 12px; }")
                           .arg(fill.name()));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(4);
    auto *label = new QLabel(title, box);
    label->setObjectName(QStringLiteral("cardTitle"));
    QFont font = label->font();
    font.setPointSize(18);
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    *rows = layout;
    return box;
}

// A row with the title and subtitle on the left, and an optional control on the right that is
// reparented to the row and centred vertically; with a null control the row has only text.
QWidget *ConfigsPage::plainRow(const QString &title, const QString &subtitle, QWidget *control) {
    auto *row = new QWidget(m_content);
    row->setObjectName(QStringLiteral("settingRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title, row);
    titleLabel->setObjectName(QStringLiteral("rowTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    QFont font = titleLabel->font();
    font.setPixelSize(15);
    titleLabel->setFont(font);
    auto *subtitleLabel = new QLabel(subtitle, row);
    subtitleLabel->setObjectName(QStringLiteral("rowSubtitle"));
    subtitleLabel->setTextFormat(Qt::PlainText); // stored values, possibly synced in
    subtitleLabel->setProperty("hint", true);
    subtitleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    layout->addLayout(texts, 1);
    if (control) {
        control->setParent(row);
        layout->addWidget(control, 0, Qt::AlignVCenter);
    }
    return row;
}

// Picks the control by item type: a switch, an edit button for number and text, or a combo box for
// option. Any other type gets a text-only row. configName tags the row for row().
QWidget *ConfigsPage::settingRow(const ConfigItemPtr &item) {
    QWidget *control = nullptr;
    const QString name = item->name;
    if (item->type == QLatin1String("switch")) {
        auto *toggle = new ToggleSwitch;
        toggle->setObjectName(QStringLiteral("switch"));
        toggle->setChecked(item->value.kind() == BoxValue::Kind::Bool && item->value.toBool());
        // The toggle is owned by the row, so it lives exactly as long as this connection.
        connect(toggle, &ToggleSwitch::toggled, this, [name, toggle](bool on) {
            if (auto saved = configs().updateConfig(name, on); !saved) {
                // Not stored: the switch goes back to what is stored.
                const QSignalBlocker quiet(toggle);
                toggle->setChecked(!on);
                reportNotSaved(saved.error());
            }
        });
        control = toggle;
    } else if (item->type == QLatin1String("number") || item->type == QLatin1String("text")) {
        // Number and text both open the edit dialog; the item's shared pointer keeps it alive for
        // the dialog after a rebuild.
        auto *button = editButton(nullptr);
        connect(button, &QToolButton::clicked, this, [this, item] { openEditDialog(item); });
        control = button;
    } else if (item->type == QLatin1String("option")) {
        auto *combo = new QComboBox;
        combo->setObjectName(QStringLiteral("options"));
        combo->setMinimumWidth(160);
        // Stays -1, an empty combo box, when the value is not an Int or no option matches it.
        int current = -1;
        if (item->options) {
            for (const ConfigOptionPtr &option : *item->options) {
                combo->addItem(option->name, QVariant::fromValue(option->id));
                if (item->value.kind() == BoxValue::Kind::Int && option->id == item->value.toInt())
                    current = combo->count() - 1;
            }
        }
        combo->setCurrentIndex(current);
        // A stored change rebuilds the page, so `current` is always the stored choice.
        connect(combo, &QComboBox::activated, this, [name, combo, current](int index) {
            // The id comes from the item data stored by addItem above, not from the index.
            const qint64 id = combo->itemData(index).toLongLong();
            if (auto saved = configs().updateConfig(name, id); !saved) {
                // activated fires only for the user's choice, and the blocker keeps the revert
                // from emitting other signals.
                const QSignalBlocker quiet(combo);
                combo->setCurrentIndex(current);
                reportNotSaved(saved.error());
                return;
            }
            // Once saved, theme_model also sets the theme model: id 1 maps to 1, and any other id
            // to 2.
            if (name == QLatin1String("theme_model"))
                mainThemeModel().set(id == 1 ? 1 : 2);
        });
        control = combo;
    }
    QWidget *row = plainRow(item->tips, configSubtitle(*item), control);
    row->setProperty("configName", name);
    return row;
}

void ConfigsPage::rebuild() {
    // takeAt(0) repeats until the column is empty, including the trailing stretch, which has no
    // widget and is freed by delete child.
    while (QLayoutItem *child = m_column->takeAt(0)) {
        if (QWidget *widget = child->widget()) {
            // Out of the page at once; deleted when its signals have returned.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete child;
    }
    // Groups keep the order in which they first appear: items in groups A, B, A give cards A then
    // B, each listing its rows in item order.
    const QList<ConfigItemPtr> items = configs().state().configs.value();
    QStringList groups;
    for (const ConfigItemPtr &item : items)
        if (item->group != kHiddenGroup && !groups.contains(item->group))
            groups.append(item->group);
    for (const QString &group : groups) {
        QVBoxLayout *rows = nullptr;
        QWidget *box = card(group, &rows);
        box->setProperty("group", group);
        // Each group scans the whole list, so every visible item appears exactly once, under its
        // own group.
        for (const ConfigItemPtr &item : items)
            if (item->group == group)
                rows->addWidget(settingRow(item));
        m_column->addWidget(box);
    }

    // The fixed cards follow the setting groups, in the order highlights, cloud service,
    // community, partners and version, each reusing rows.
    QVBoxLayout *rows = nullptr;
    QWidget *highlight = card(QStringLiteral("自定义高亮"), &rows);
    auto *highlightButton = editButton(nullptr);
    highlightButton->setProperty("opens", QStringLiteral("highlights"));
    connect(highlightButton, &QToolButton::clicked, this, [this] { showHighlightSettings(this); });
    rows->addWidget(plainRow(QStringLiteral("自定义高亮"), QStringLiteral("用于设置终端的高亮"),
                             highlightButton));
    m_column->addWidget(highlight);

    QWidget *cloud = card(QStringLiteral("云服务"), &rows);
    auto *serverButton = editButton(nullptr);
    serverButton->setProperty("opens", QString::fromLatin1(ServerSettings::kBaseUrlName));
    connect(serverButton, &QToolButton::clicked, this, [this] { openServerAddressDialog(); });
    // An empty address shows the unset text instead of a blank subtitle.
    const QString address = ServerSettings::baseUrl();
    QWidget *serverRow = plainRow(QStringLiteral("云服务地址"),
                                  address.isEmpty() ? QStringLiteral("未设置") : address,
                                  serverButton);
    serverRow->setObjectName(QStringLiteral("settingRow"));
    // The tag lets row() find the address row under kBaseUrlName like any stored setting.
    serverRow->setProperty("configName", QString::fromLatin1(ServerSettings::kBaseUrlName));
    rows->addWidget(serverRow);
    m_column->addWidget(cloud);

    QWidget *community = card(QStringLiteral("交流群相关"), &rows);
    rows->addWidget(qrCodeRow());
    m_column->addWidget(community);
    QWidget *partners = card(QStringLiteral("小伙伴们"), &rows);
    rows->addWidget(partnerRow());
    m_column->addWidget(partners);

    QWidget *version = card(QStringLiteral("软件版本"), &rows);
    auto *check = new QPushButton(QStringLiteral("检查更新"));
    check->setObjectName(QStringLiteral("checkUpdate"));
    // The returned task is not kept; a click while a check runs gets the busy toast, because
    // showMessages is true.
    connect(check, &QPushButton::clicked, this, [] { configsLogic().checkUpdate(true); });
    rows->addWidget(plainRow(QStringLiteral("Software Version"),
                             configs().state().version.value(), check));
    auto *feedback = new QPushButton(QStringLiteral("去反馈"));
    feedback->setObjectName(QStringLiteral("feedback"));
    connect(feedback, &QPushButton::clicked, this, [] {
        // An empty feedback URL is toasted without trying to open anything; otherwise a failure
        // from openUrl is toasted.
        const QString url = ServerSettings::feedbackUrl();
        if (url.isEmpty()) {
            showToastFlat(QStringLiteral("无法打开"), QStringLiteral("未设置反馈页面地址"),
                          QStringLiteral("error"));
            return;
        }
        if (auto opened = openUrl(url); !opened)
            showToastFlat(QStringLiteral("无法打开"), opened.error(), QStringLiteral("error"));
    });
    rows->addWidget(plainRow(QStringLiteral("Bug反馈"), QStringLiteral("反馈后可实时跟进进度"), feedback));
    m_column->addWidget(version);
    // The trailing stretch keeps the cards at the top; the next rebuild removes it with everything
    // else.
    m_column->addStretch(1);
}

// Searches every descendant named settingRow and returns the first whose configName matches, or
// null, which is the case for items of the hidden group.
QWidget *ConfigsPage::row(const QString &name) const {
    const auto rows = m_content->findChildren<QWidget *>(QStringLiteral("settingRow"));
    for (QWidget *row : rows)
        if (row->property("configName").toString() == name)
            return row;
    return nullptr;
}

// Edits the cloud address through a ConfigItem built here, which is not in the settings list. The
// saver trims the text; an empty address is passed straight to setBaseUrl, while any other must
// pass checkBaseUrl first.
NewDialog *ConfigsPage::openServerAddressDialog() {
    auto item = std::make_shared<ConfigItem>();
    item->name = QString::fromLatin1(ServerSettings::kBaseUrlName);
    item->tips = QStringLiteral("云服务地址");
    item->type = QStringLiteral("text");
    item->value = BoxValue(ServerSettings::baseUrl());
    NewDialog *dialog = openEditDialog(item, [](const QString &text) -> Result<void> {
        const QString address = text.trimmed();
        if (!address.isEmpty()) {
            if (const Result<QUrl> checked = ServerSettings::checkBaseUrl(address); !checked)
                return fail(checked.error());
        }
        return ServerSettings::setBaseUrl(address);
    });
    // The edits tag is set only when a dialog was shown.
    if (dialog)
        dialog->setProperty("edits", item->name);
    return dialog;
}

// A given saver replaces the default save. Without one, a number is trimmed and parsed as a whole
// number, so " 42 " saves 42 and "4.2" is refused with a prompt for an integer; text is saved as
// typed, untrimmed.
NewDialog *ConfigsPage::openEditDialog(const ConfigItemPtr &item, Saver save) {
    const bool number = item->type == QLatin1String("number");
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("editDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(14);
    auto *title = new QLabel(QStringLiteral("修改 ") + item->tips, content);
    title->setObjectName(QStringLiteral("editTitle"));
    QFont font = title->font();
    font.setPixelSize(18);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    auto *hint = new QLabel(QStringLiteral("请输入新值"), content);
    hint->setProperty("hint", true);
    layout->addWidget(hint);
    auto *input = new QLineEdit(valueText(item->value), content);
    input->setObjectName(QStringLiteral("editInput"));
    // Only a hint to input methods: typed text is not restricted, so the parse below still checks
    // it.
    if (number)
        input->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(input);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("editCancel"));
    cancel->setProperty("flat", true);
    auto *confirm = new QPushButton(QStringLiteral("确定"), content);
    confirm->setObjectName(QStringLiteral("editConfirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    // 420 is passed as the dialog's width with this page as parent; when no dialog comes back, no
    // handlers are connected and null is returned.
    NewDialog *dialog = showNewDialog(content, 420, this);
    if (!dialog)
        return nullptr;
    input->setFocus();
    const QString name = item->name;
    connect(cancel, &QPushButton::clicked, dialog, &NewDialog::close);
    // Captured by value and shared by the confirm button and the Return key, so both save the same
    // way.
    auto apply = [dialog, input, name, number, save] {
        Result<void> saved;
        if (save) {
            saved = save(input->text());
        } else if (number) {
            bool ok = false;
            const qint64 value = input->text().trimmed().toLongLong(&ok);
            saved = ok ? configs().updateConfig(name, value)
                       : Result<void>(fail(QStringLiteral("请输入整数")));
        } else {
            saved = configs().updateConfig(name, input->text());
        }
        if (!saved) {
            // The dialog stays open with the typed value, so the user can try again or cancel.
            reportNotSaved(saved.error());
            return;
        }
        dialog->close();
    };
    // The dialog is the context of both connections, so they end when the dialog is destroyed.
    connect(confirm, &QPushButton::clicked, dialog, apply);
    connect(input, &QLineEdit::returnPressed, dialog, apply);
    return dialog;
}

} // namespace vantle
