/*
 * Builds the content of the cloud restore dialog: a heading bar with a button that resets the
 * local sync password, and a scrolling column with one card per cloud backup. CloudDownload
 * subscribes to the backups' reactive list, so every change to it rebuilds the cards through
 * showClouds. On construction it also starts getClouds once and shows a toast if that read fails.
 * Each card's button asks CloudSync to restore that backup by its id and leaves the dialog open.
 * The reset button opens ResetSyncPasswordNotice in a dialog of its own, which closes on the
 * notice's done signal.
 */
#include "CloudDownload.h"

#include "common/Widgets.h"
#include "common/Icons.h"
#include "common/NewDialog.h"
#include "registry/Registry.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

namespace {

// An icon followed by a number, as the cards show each count.
QWidget *countChip(IconName icon, const QString &text, QWidget *parent) {
    // The chip is returned with no layout of its own parent, and the caller places it in a row.
    // Zero margins and 4 px spacing keep the icon right against its number.
    auto *chip = new QWidget(parent);
    auto *layout = new QHBoxLayout(chip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *picture = new QLabel(chip);
    // The icon is drawn at 14 px in the theme's hint colour and scaled by the chip's device pixel
    // ratio, so it stays sharp on high-density screens.
    picture->setPixmap(iconPixmap(icon, Theme::current().hint(), 14, chip->devicePixelRatioF()));
    layout->addWidget(picture);
    QLabel *value = plainLabel(text, chip);
    value->setProperty("hint", true);
    layout->addWidget(value);
    return chip;
}

QWidget *cloudCard(const SynV2 &snapshot, QWidget *parent) {
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("cloudCard"));
    // The background is the theme's text colour at 6% alpha, written as #AARRGGBB through HexArgb,
    // so the card tints slightly towards the text colour of any theme. The #cloudCard selector
    // keeps the rule off the card's child labels and button.
    card->setStyleSheet(QStringLiteral("#cloudCard{background:%1;border-radius:10px;}")
                            .arg(Theme::current().withAlpha(Theme::current().text, 0.06).name(
                                QColor::HexArgb)));
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(14, 10, 10, 10);
    auto *text = new QVBoxLayout;
    text->setSpacing(6);
    QLabel *title = plainLabel(QStringLiteral("备份时间: ") + snapshot.backupTime(), card);
    title->setObjectName(QStringLiteral("cloudTime"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    text->addWidget(title);
    auto *counts = new QHBoxLayout;
    counts->setSpacing(14);
    counts->addWidget(countChip(IconName::Terminal, QString::number(snapshot.count("hosts")), card));
    counts->addWidget(countChip(IconName::Code, QString::number(snapshot.count("commands")), card));
    counts->addWidget(countChip(IconName::Note, QString::number(snapshot.count("notes")), card));
    counts->addWidget(countChip(IconName::ArrowDown,
                                QString::number(snapshot.count("size")) + QStringLiteral(" kb"),
                                card));
    counts->addStretch(1);
    text->addLayout(counts);
    // Stretch 1 gives the text column all the spare width, so the restore button keeps its own
    // size at the right edge.
    layout->addLayout(text, 1);

    auto *download = new QToolButton(card);
    download->setObjectName(QStringLiteral("cloudRestore"));
    download->setToolTip(QStringLiteral("从该备份恢复"));
    download->setIcon(themedIcon(IconName::ArrowDown, Theme::current().primary, 20));
    download->setAutoRaise(true);
    download->setCursor(Qt::PointingHandCursor);
    // The id is copied out of the snapshot, so the click handler does not refer to an element of
    // the list that showClouds rebuilds from.
    const QString id = snapshot.id;
    // With card as the context object, the connection goes away when the card is destroyed on the
    // next rebuild.
    QObject::connect(download, &QToolButton::clicked, card, [id] {
        // The dialog stays open; the merge reports itself.
        CloudSync::instance().syncFromServer(id);
    });
    layout->addWidget(download);
    return card;
}

} // namespace

CloudDownload::CloudDownload(CloudBackups backups, QWidget *parent)
    : QWidget(parent)
    , m_backups(std::move(backups)) {
    setObjectName(QStringLiteral("cloudDownload"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(12);
    auto *bar = new QHBoxLayout;
    QLabel *title = plainLabel(QStringLiteral("从云端恢复"), this);
    QFont f = title->font();
    f.setPixelSize(18);
    f.setBold(true);
    title->setFont(f);
    bar->addWidget(title);
    bar->addStretch(1);
    auto *reset = new QPushButton(QStringLiteral("重置同步密码"), this);
    reset->setObjectName(QStringLiteral("resetSyncPassword"));
    reset->setCursor(Qt::PointingHandCursor);
    reset->setStyleSheet(QStringLiteral(
        "QPushButton{color:#F44336;background:transparent;border:none;padding:4px 6px;}"));
    connect(reset, &QPushButton::clicked, this, [this] {
        auto *notice = new ResetSyncPasswordNotice;
        NewDialog *dialog = showNewDialog(notice, 460, this);
        // showNewDialog may return null. In that case there is no dialog to name or to close on
        // done.
        if (!dialog)
            return;
        dialog->setObjectName(QStringLiteral("resetSyncPasswordDialog"));
        // The notice emits done before it resets, so this dialog is already closing when the toast
        // appears.
        connect(notice, &ResetSyncPasswordNotice::done, dialog, &NewDialog::close);
    });
    bar->addWidget(reset);
    layout->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    // A resizable widget makes the holder follow the viewport's width. The 120 to 460 height
    // bounds make a long list scroll instead of growing the dialog.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setMinimumHeight(120);
    scroll->setMaximumHeight(460);
    auto *holder = new QWidget(scroll);
    holder->setObjectName(QStringLiteral("cloudList"));
    holder->setStyleSheet(QStringLiteral("#cloudList{background:transparent;}"));
    m_list = new QVBoxLayout(holder);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
    // This trailing stretch stays last, so the cards that showClouds inserts at index 0 gather at
    // the top even when there are only one or two.
    m_list->addStretch(1);
    scroll->setWidget(holder);
    layout->addWidget(scroll);

    // The subscription uses this as its context, so it ends with the widget. The direct call then
    // shows the list's current value at once, before getClouds answers.
    m_backups.clouds->subscribe(this, [this] { showClouds(); });
    showClouds();
    QPointer<CloudDownload> self(this);
    // The lambda is called at once, and its task goes on by itself after the constructor returns.
    // It holds a QPointer and its own copy of getClouds, so nothing is read from a destroyed
    // widget. A failed read shows a toast only while the widget still exists. A successful read
    // only returns success, so its effect appears through the subscription.
    [](QPointer<CloudDownload> self,
       std::function<QCoro::Task<Result<void>>()> getClouds) -> QCoro::Task<> {
        const Result<void> listed = co_await getClouds();
        if (!listed && self)
            showToastFlat(QStringLiteral("获取失败"), listed.error(), QStringLiteral("error"));
    }(self, m_backups.getClouds);
}

void CloudDownload::showClouds() {
    // The old cards go after this event: a card's own button may be what changed the list.
    renewHolder(m_cards, m_list->parentWidget(), QStringLiteral("cloudCards"));
    // The fresh holder gets its own layout each time. An empty list gets a centred hint label in
    // place of cards.
    auto *cards = new QVBoxLayout(m_cards);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    const QList<SynV2> &clouds = m_backups.clouds->value();
    if (clouds.isEmpty()) {
        QLabel *empty = plainLabel(QStringLiteral("云端暂无同步数据"), m_cards);
        empty->setObjectName(QStringLiteral("cloudEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("hint", true);
        cards->addWidget(empty);
    }
    for (const SynV2 &snapshot : clouds)
        cards->addWidget(cloudCard(snapshot, m_cards));
    // Index 0 places the new holder above the constructor's trailing stretch.
    m_list->insertWidget(0, m_cards);
}

QString ResetSyncPasswordNotice::text() {
    // The lines are joined with '\n'. The empty QString gives a blank line, which sets the final
    // warning apart from the three numbered points.
    return QStringList{QStringLiteral("1.本功能仅用于本地同步密码输入错误导致无法解密云端同步数据时使用"),
                       QStringLiteral("2.仅清除本地的同步密码"),
                       QStringLiteral("3.不会影响任何已同步的数据"), QString(),
                       QStringLiteral("不适用于忘记同步密码的情况！")}
        .join(QLatin1Char('\n'));
}

ResetSyncPasswordNotice::ResetSyncPasswordNotice(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("resetSyncPasswordNotice"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    QLabel *title = plainLabel(QStringLiteral("重要提示"), this);
    QFont heading = title->font();
    heading.setPixelSize(18);
    heading.setBold(true);
    title->setFont(heading);
    layout->addWidget(title);
    QLabel *body = plainLabel(text(), this);
    body->setObjectName(QStringLiteral("resetSyncPasswordText"));
    body->setWordWrap(true);
    QFont f = body->font();
    f.setPointSize(16);
    body->setFont(f);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *confirm = new QPushButton(QStringLiteral("我已知晓,确认重置"), this);
    confirm->setObjectName(QStringLiteral("confirmResetSyncPassword"));
    confirm->setProperty("primary", true);
    confirm->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    connect(confirm, &QPushButton::clicked, this, [this] {
        // The dialog closes first: the toast belongs to the window, not to this notice.
        Q_EMIT done();
        // A toast appears only when resetSyncPassword returns true. On false the dialog has
        // already closed and nothing is shown.
        if (CloudSync::resetSyncPassword())
            showToastFlat(QStringLiteral("已重置"), QStringLiteral("本地同步密码已被重置!"),
                          QStringLiteral("success"));
    });
}

NewDialog *openCloudDownload(QWidget *anchor, CloudBackups backups) {
    // CloudDownload is created without a parent and handed to showNewDialog at width 500. The
    // object name is set only when a dialog came back, and null is returned as is.
    NewDialog *dialog = showNewDialog(new CloudDownload(std::move(backups)), 500, anchor);
    if (dialog)
        dialog->setObjectName(QStringLiteral("cloudDownloadDialog"));
    return dialog;
}

} // namespace vantle
