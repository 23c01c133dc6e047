/*
 * Shows a session's remote folder as a list of painted rows and turns clicks, menus, dialogs and
 * drops into calls on an SftpBrowser. FileListModel holds a copy of the session's listing, and
 * FileRowDelegate paints each row from it. setSession builds a fresh browser and binds the model,
 * the path field and the reloads to that session's fields. Remote changes run as small coroutines
 * that report failures as toasts. Transfers and editing go to the transfers and remoteedit
 * helpers, and the badge follows the transfer task list.
 */
#include "SftpWidget.h"

#include "RemoteEdit.h"
#include "SftpBrowser.h"
#include "TransferPanel.h"
#include "Transfers.h"
#include "common/Icons.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "logic/ConfigServiceLogic.h"
#include "registry/Registry.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

// Used for the log lines of file clicks and of drags entering or leaving the widget.
Q_LOGGING_CATEGORY(lcSftpView, "vantle.sftp.view")

namespace {

// The painted row is 52 px high. sizeHint adds the 2 px gap, and paint leaves that gap unpainted,
// so neighbouring rows stand apart.
constexpr int kRowHeight = 52;
constexpr int kRowGap = 2;

// Any type not in the table, including an empty one, gets the generic file icon.
IconName iconOf(const QString &type) {
    static const QHash<QString, IconName> icons{
        {QStringLiteral("folder"), IconName::Folder},
        {QStringLiteral("word"), IconName::Document},
        {QStringLiteral("excel"), IconName::Grid},
        {QStringLiteral("powerpoint"), IconName::SlideShow},
        {QStringLiteral("pdf"), IconName::Pdf},
        {QStringLiteral("zip"), IconName::ZipFolder},
        {QStringLiteral("image"), IconName::Picture},
        {QStringLiteral("video"), IconName::Film},
        {QStringLiteral("audio"), IconName::MusicNote},
        {QStringLiteral("code"), IconName::Code},
        {QStringLiteral("system"), IconName::Chip},
    };
    return icons.value(type, IconName::File);
}

// The icon colour by type; none (the text colour) for text and unknown files.
QColor colorOf(const QString &type, const Theme &t) {
    // Keys match iconOf's types. A FileItem's own iconColor, when set, takes precedence over this
    // table in the delegate.
    static const QHash<QString, QColor> colors{
        {QStringLiteral("folder"), QColor(0x21, 0x96, 0xF3)}, // as a folder's own iconColor
        {QStringLiteral("excel"), QColor(0x4C, 0xAF, 0x50)},
        {QStringLiteral("powerpoint"), QColor(0xFF, 0x98, 0x00)},
        {QStringLiteral("pdf"), QColor(0xF4, 0x43, 0x36)},
        {QStringLiteral("zip"), QColor(0x79, 0x55, 0x48)},
        {QStringLiteral("image"), QColor(0x9C, 0x27, 0xB0)},
        {QStringLiteral("video"), QColor(0x00, 0x96, 0x88)},
        {QStringLiteral("audio"), QColor(0xFF, 0xC1, 0x07)},
        {QStringLiteral("code"), QColor(0x00, 0xBC, 0xD4)},
        {QStringLiteral("system"), QColor(0x9E, 0x9E, 0x9E)},
    };
    // "word" is checked before the table and never reaches it. Any other type missing from the
    // table falls back to the theme's text colour.
    if (type == QLatin1String("word"))
        return QColor(0x44, 0x8A, 0xFF); // the blue accent
    return colors.value(type, t.text);
}

// Stripes the list: even rows keep the background, and odd rows scale its HSL lightness by 1.2 on
// a dark theme or 0.92 on a light one, clamped to [0, 1], always opaque. For example, lightness
// 0.5 on a dark theme becomes 0.6, and 0.95 on a light theme becomes 0.874.
QColor rowBackground(const Theme &t, int row) {
    if (row % 2 == 0)
        return t.background;
    QColor c = t.background.toHsl();
    const double factor = t.dark ? 1.2 : 0.92;
    c.setHslF(c.hslHueF(), c.hslSaturationF(), std::clamp(c.lightnessF() * factor, 0.0, 1.0), 1.0);
    return c;
}

} // namespace

// The session's listing as rows; it follows the session's field.
class FileListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // A full reset rather than row inserts: every listing replaces the previous one wholesale.
    void setItems(const QList<FileItem> &items) {
        beginResetModel();
        m_items = items;
        endResetModel();
    }
    // The null result for an out-of-range row is what the delegate, eventFilter and activate test
    // before using an entry.
    const FileItem *item(int row) const {
        return row >= 0 && row < m_items.size() ? &m_items[row] : nullptr;
    }
    // A flat list: only the invisible root has children.
    int rowCount(const QModelIndex &parent = {}) const override {
        return parent.isValid() ? 0 : int(m_items.size());
    }
    // Only the name is exposed, as text and as a plain tooltip. The delegate reads everything else
    // straight from the FileItem.
    QVariant data(const QModelIndex &index, int role) const override {
        const FileItem *i = item(index.row());
        if (!i)
            return {};
        if (role == Qt::DisplayRole)
            return i->name;
        if (role == Qt::ToolTipRole)
            return plainToolTip(i->name);
        return {};
    }

private:
    QList<FileItem> m_items;
};

namespace {

// Paints a whole row by hand instead of using the style's item drawing. It needs the model itself
// to reach the FileItem behind an index.
class FileRowDelegate : public QStyledItemDelegate {
public:
    FileRowDelegate(FileListModel *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return {200, kRowHeight + kRowGap};
    }

    // The layout, left to right, is: a 20 px icon 10 px in, the name over a detail line, and a
    // right-aligned modification date whose measured width is taken from the text column.
    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const FileItem *item = m_model->item(index.row());
        if (!item)
            return;
        const Theme &t = Theme::current();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect.adjusted(0, 0, 0, -kRowGap);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(row), 4, 4);
        QColor background = rowBackground(t, index.row());
        // The view has no selection, so hover is the only highlighted state, and it replaces the
        // stripe colour.
        if (option.state & QStyle::State_MouseOver)
            background = t.withAlpha(t.primary, 0.12);
        p->fillPath(shape, background);

        const int iconSize = 20;
        const QRect icon(row.left() + 10, row.center().y() - iconSize / 2, iconSize, iconSize);
        // iconColor is an optional RGBA value carried by the item. Without it, the colour comes
        // from the type.
        const QColor iconColor =
            item->iconColor ? QColor::fromRgba(*item->iconColor) : colorOf(item->type, t);
        // The device pixel ratio is passed so the pixmap is rendered sharp on high-density
        // screens.
        p->drawPixmap(icon, iconPixmap(iconOf(item->type), iconColor, iconSize,
                                       p->device()->devicePixelRatioF()));

        QFont nameFont = option.font;
        nameFont.setPixelSize(14);
        nameFont.setBold(true);
        QFont small = option.font;
        small.setPixelSize(12);
        const QFontMetrics smallMetrics(small);
        const int textLeft = icon.right() + 10;
        QString date;
        // "." and ".." carry no date, so their text column extends to the row's right edge.
        if (!item->isDotEntry())
            date = QStringLiteral("最后修改: ") + formatDate(item->modifiedTime);
        // The date column is its text's advance plus 10 px of spacing, or zero when there is no
        // date.
        const int dateWidth = date.isEmpty() ? 0 : smallMetrics.horizontalAdvance(date) + 10;
        const QRect text(textLeft, row.top() + 6, row.right() - 10 - textLeft - dateWidth,
                         row.height() - 12);
        p->setPen(t.text);
        p->setFont(nameFont);
        // The name fills the upper half of the text box. It is elided in the middle so both its
        // start and its extension stay visible.
        p->drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2 + 2),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(nameFont).elidedText(item->name, Qt::ElideMiddle, text.width()));
        p->setFont(small);
        p->setPen(t.hint());
        // Only ".." gets the go-back label. "." and every other entry show their size.
        const QString detail = item->name == QLatin1String("..")
                                   ? QStringLiteral("返回上一级")
                                   : QStringLiteral("文件大小: ") + formatFileSize(item->size);
        p->drawText(QRect(text.left(), text.center().y() + 2, text.width(), text.height() / 2),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    smallMetrics.elidedText(detail, Qt::ElideRight, text.width()));
        // The date is centred on the whole row height and right-aligned 10 px from the edge.
        if (!date.isEmpty())
            p->drawText(QRect(row.right() - 10 - dateWidth, row.top(), dateWidth, row.height()),
                        Qt::AlignRight | Qt::AlignVCenter, date);
        p->restore();
    }

private:
    FileListModel *m_model;
};

// A dialog of a title, one text field and two buttons; accept() decides whether it closes.
struct FieldDialog {
    NewDialog *dialog = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *accept = nullptr;
};

// The message and the field are exclusive: a non-empty message replaces the input. The back button
// only closes. What the accept button does is left to each caller's own connection.
FieldDialog fieldDialog(QWidget *anchor, const QString &title, const QString &hint,
                        const QString &backText, const QString &acceptText,
                        const QString &message = {}) {
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, content);
    heading->setTextFormat(Qt::PlainText);
    QFont f = heading->font();
    f.setPixelSize(16);
    f.setBold(true);
    heading->setFont(f);
    layout->addWidget(heading);
    FieldDialog out;
    if (!message.isEmpty()) {
        auto *text = new QLabel(message, content);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        layout->addWidget(text);
    } else {
        out.field = new QLineEdit(content);
        out.field->setPlaceholderText(hint);
        layout->addWidget(out.field);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *back = new QPushButton(backText, content);
    back->setProperty("flat", true);
    out.accept = new QPushButton(acceptText, content);
    buttons->addWidget(back);
    buttons->addWidget(out.accept);
    layout->addLayout(buttons);
    // Focus is set only after the dialog is shown, so the field receives it.
    out.dialog = showNewDialog(content, 360, anchor);
    QObject::connect(back, &QPushButton::clicked, out.dialog, &NewDialog::close);
    if (out.field) {
        out.field->setFocus();
        // Pressing Enter in the field acts like clicking accept, so the caller's accept handler
        // covers both.
        QObject::connect(out.field, &QLineEdit::returnPressed, out.accept, &QPushButton::click);
    }
    return out;
}

} // namespace

// Builds the toolbar, the problem label and the list, then wires them. It has no session until
// setSession is called.
SftpWidget::SftpWidget(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("sftpWidget"));
    auto *outer = new QVBoxLayout(this);
    // Below the window's caption buttons, which sit over the top right corner.
    outer->setContentsMargins(8, 36, 8, 8);
    outer->setSpacing(8);
    auto *tools = new QHBoxLayout;
    tools->setSpacing(4);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("sftpPath"));
    tools->addWidget(m_path, 1);
    // The order matters: index 0 is new folder, 1 is refresh and 2 is the transfer manager. The
    // connections below and the badge use these indexes. The tooltips double as lookup keys for
    // button().
    const std::pair<IconName, const char *> buttons[] = {{IconName::FolderPlus, "新建文件夹"},
                                                         {IconName::Refresh, "刷新"},
                                                         {IconName::Transfer, "传输管理器"}};
    for (const auto &[icon, tip] : buttons) {
        auto *b = new QToolButton(this);
        b->setToolTip(QString::fromUtf8(tip));
        b->setAutoRaise(true);
        b->setIconSize(QSize(18, 18));
        b->setCursor(Qt::PointingHandCursor);
        // The icon is kept as a property so applyTheme can re-tint every button without a separate
        // table.
        b->setProperty("iconName", int(icon));
        tools->addWidget(b);
        m_buttons << b;
    }
    outer->addLayout(tools);
    // The number of unfinished transfers over the transfer manager button's top right corner.
    m_badge = new QLabel(m_buttons[2]);
    m_badge->setObjectName(QStringLiteral("transferBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setStyleSheet(QStringLiteral("QLabel{background:#F44336;color:white;font-weight:bold;"
                                          "font-size:10pt;border-radius:8px;padding:0 3px;}"));
    m_badge->hide();
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("sftpProblem"));
    m_problem->setProperty("hint", true);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->hide();
    outer->addWidget(m_problem);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("sftpList"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Mouse tracking makes the hover state reach the delegate's paint.
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    // Clicks are taken from the viewport's mouse releases in eventFilter, not from the view's
    // click signals, so the right button can be handled too.
    m_list->viewport()->installEventFilter(this);
    m_model = new FileListModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FileRowDelegate(m_model, m_list));
    outer->addWidget(m_list, 1);

    // The trimmed path text goes to the browser in mode 0.
    connect(m_path, &QLineEdit::returnPressed, this, [this] {
        if (m_browser)
            m_browser->navigateToFolder(m_path->text().trimmed(), 0);
    });
    connect(m_buttons[0], &QToolButton::clicked, this, [this] { createFolder(); });
    // refreshFiles refuses within 300 ms of the last accepted refresh, and its false result is
    // ignored here.
    connect(m_buttons[1], &QToolButton::clicked, this, [this] {
        if (m_browser)
            m_browser->refreshFiles();
    });
    connect(m_buttons[2], &QToolButton::clicked, this, [this] { openDownloadManager(); });
    setAcceptDrops(true);
    m_transferPanel = new TransferPanel(this);
    // The badge recounts whenever the session logic's transfer task list changes, and once now for
    // the starting state.
    Registry::instance().putNew<TermLogic>().state().transferTasks.subscribe(
        this, [this] { updateBadge(); });
    updateBadge();
    m_downloadPath = transfers::downloadFolder();
    remoteedit::startWatching();
    mainThemeModel().subscribe(this, [this] { applyTheme(); });
    applyTheme();
}

// The session is reached through the browser, so it is null exactly when no browser exists.
TermModel *SftpWidget::session() const {
    return m_browser ? m_browser->session() : nullptr;
}

// An exact match on the tooltip text. Returns null when no button has it.
QToolButton *SftpWidget::button(const QString &tip) const {
    for (QToolButton *b : m_buttons)
        if (b->toolTip() == tip)
            return b;
    return nullptr;
}

// The first row with that name is used. The rectangle is in viewport coordinates, and it is empty
// when no row matches.
QRect SftpWidget::rowRect(const QString &name) const {
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_model->item(r)->name == name)
            return m_list->visualRect(m_model->index(r));
    return {};
}

void SftpWidget::applyTheme() {
    const Theme &t = Theme::current();
    for (QToolButton *b : m_buttons)
        b->setIcon(themedIcon(IconName(b->property("iconName").toInt()), t.primary, 18));
    m_list->setStyleSheet(QStringLiteral("QListView{background:transparent;border:none;}"));
    m_list->viewport()->update();
}

// A repeated call for the same bound session does nothing. Otherwise, deleting m_binding drops
// every subscription and connection made with it as context, so the old session can no longer
// reach this widget. Then the old browser and the shown state are cleared.
void SftpWidget::setSession(TermModel *session) {
    if (session == this->session() && m_binding)
        return;
    delete m_binding.data();
    delete m_browser;
    m_browser = nullptr;
    m_model->setItems({});
    m_path->clear();
    m_problem->hide();
    if (!session)
        return;
    m_browser = new SftpBrowser(session, this);
    connect(m_browser, &SftpBrowser::loaded, this, [this] { showProblem(); });
    m_binding = new QObject(this);
    // Guards the subscriptions against the session being destroyed while the binding still lives.
    QPointer<TermModel> watched(session);
    session->sftpFiles.subscribe(m_binding, [this, watched] {
        if (watched)
            m_model->setItems(watched->sftpFiles.value());
    });
    session->sftpPath.subscribe(m_binding, [this, watched] {
        if (watched)
            m_path->setText(watched->sftpPath.value());
    });
    session->currentDirectory.subscribe(m_binding, [this] { followDirectory(); });
    connect(session, &TermModel::sftpChanged, m_binding, [this] { loadIfEmpty(); });
    // A stale listing is reloaded at once only while the widget is visible.
    connect(session, &TermModel::sftpListingStale, m_binding, [this] {
        if (m_browser && isVisible())
            m_browser->loadFiles(m_browser->currentFolder());
    });
    // Copies the session's current listing and path straight away, so a new view shows where the
    // last one was before any new listing arrives.
    m_model->setItems(session->sftpFiles.value());
    m_path->setText(session->sftpPath.value());
    loadIfEmpty();
}

// Runs after each listing through loaded. An empty lastError hides the label, and a non-empty one
// is shown after a fixed prefix.
void SftpWidget::showProblem() {
    const QString problem = m_browser ? m_browser->lastError() : QString();
    m_problem->setText(problem.isEmpty() ? QString()
                                         : QStringLiteral("无法读取该目录：") + problem);
    m_problem->setVisible(!problem.isEmpty());
}

void SftpWidget::showEvent(QShowEvent *) {
    loadIfEmpty();
}

// session() is non-null only while m_browser exists, so the browser call is reached only with a
// browser. A session that already has a listing is not listed again. The task is not awaited here;
// its outcome arrives through loaded.
void SftpWidget::loadIfEmpty() {
    TermModel *s = session();
    if (s && isVisible() && s->sftpFiles.value().isEmpty())
        m_browser->loadFiles(s->sftpPath.value());
}

// A missing setting, or one that is not a bool, counts as on. Only an explicit false stops
// following. The terminal's directory is absolute, hence mode 1.
void SftpWidget::followDirectory() {
    TermModel *s = session();
    if (!s || !isVisible())
        return;
    const ConfigItemPtr follow = Registry::instance().putNew<ConfigServiceLogic>().loadConfig(
        QStringLiteral("sftp_auto_follow"));
    const bool on =
        !follow || follow->value.kind() != BoxValue::Kind::Bool || follow->value.toBool();
    if (on)
        m_browser->navigateToFolder(s->currentDirectory.value(), 1);
}

// Handles releases only. A left click on a row is consumed. A left click on empty space falls
// through. A right click is always consumed, opening the row's menu or the folder's menu.
bool SftpWidget::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex index = m_list->indexAt(pos);
        const FileItem *item = index.isValid() ? m_model->item(index.row()) : nullptr;
        if (mouse->button() == Qt::LeftButton && item) {
            activate(index);
            return true;
        }
        if (mouse->button() == Qt::RightButton) {
            if (item)
                handleClickPopUp(*item, mouse->globalPosition().toPoint());
            else
                handleDefaultClickPopup(mouse->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Folders are entered by name relative to the current folder. Files go to openFile.
void SftpWidget::activate(const QModelIndex &index) {
    const FileItem *item = m_model->item(index.row());
    if (!item || !m_browser)
        return;
    if (item->isFolder())
        m_browser->navigateToFolder(item->name, 0);
    else
        openFile(*item);
}

void SftpWidget::openFile(const FileItem &item) {
    // A file row's click opens nothing: its menu offers the downloads and the editors.
    qCInfo(lcSftpView).noquote() << "Opening file: " + item.name;
}

// The name and the folder flag are copied out here. The lambdas capture those copies, never the
// FileItem, because a relisting can replace the model's items while the menu is open.
void SftpWidget::handleClickPopUp(const FileItem &item, const QPoint &globalPos) {
    // On the heap and deleted when it closes: a chosen action may refresh the list under it.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString name = item.name;
    const bool folder = item.isFolder();
    // "." and ".." name this folder and its parent: they are entered, never renamed, deleted
    // or downloaded.
    const bool dot = item.isDotEntry();
    if (folder) {
        menu->addAction(QStringLiteral("进入"), this, [this, name] {
            if (m_browser)
                m_browser->navigateToFolder(name, 0);
        });
    } else {
        // Files get two edit actions, mode 0 and mode 1. Folders get an enter action instead.
        menu->addAction(QStringLiteral("打开/编辑(使用系统默认)"), this,
                        [this, name] { editFile(name, 0); });
        menu->addAction(QStringLiteral("使用内部编辑"), this, [this, name] { editFile(name, 1); });
    }
    menu->addAction(QStringLiteral("新建文件夹"), this, [this] { createFolder(); });
    if (!dot) {
        menu->addAction(QStringLiteral("重命名"), this, [this, name] { rename(name); });
        menu->addAction(QStringLiteral("下载"), this,
                        [this, name, folder] { download(name, folder); });
    }
    menu->addAction(QStringLiteral("在当前目录上传"), this, [this] { upLoadFile(); });
    // pathOf joins the current folder at the time of the click with the entry's name.
    menu->addAction(QStringLiteral("复制文件路径"), this, [this, name] {
        if (m_browser)
            QGuiApplication::clipboard()->setText(m_browser->pathOf(name));
    });
    if (!dot)
        menu->addAction(QStringLiteral("删除"), this,
                        [this, name, folder] { removes(name, folder); });
    menu->popup(globalPos);
}

// The menu for space outside the rows. It offers no rename, download or delete, and its copy
// action copies the current folder itself.
void SftpWidget::handleDefaultClickPopup(const QPoint &globalPos) {
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("新建文件夹"), this, [this] { createFolder(); });
    menu->addAction(QStringLiteral("在当前目录上传"), this, [this] { upLoadFile(); });
    menu->addAction(QStringLiteral("复制文件路径"), this, [this] {
        if (m_browser)
            QGuiApplication::clipboard()->setText(m_browser->currentFolder());
    });
    menu->popup(globalPos);
}

// The remote steps of the dialogs, as coroutines of their own: their arguments live in the
// coroutine, not in a connection that goes with its dialog.
namespace {

// The browser is checked before the await, and the name is kept by value in the coroutine frame,
// so the closed dialog is no longer needed. An empty name does nothing.
QCoro::Task<void> makeFolder(QPointer<SftpBrowser> browser, QString name) {
    if (name.isEmpty() || !browser)
        co_return;
    const Result<void> made = co_await browser->createFolder(name);
    if (!made.ok())
        showToastFlat(QStringLiteral("创建失败"), made.error(), QStringLiteral("error"));
}

// On failure the dialog stays open for another try. On success it closes if it still exists, which
// the QPointer tells.
QCoro::Task<void> renameEntry(QPointer<NewDialog> dialog, QPointer<SftpBrowser> browser,
                              QString from, QString to) {
    if (!browser)
        co_return;
    const Result<void> renamed = co_await browser->rename(from, to);
    if (!renamed.ok()) {
        showToastFlat(QStringLiteral("重命名失败"), renamed.error(), QStringLiteral("error"));
        co_return; // the dialog stays
    }
    if (dialog)
        dialog->close();
}

// The not-empty case is recognised by comparing the error text exactly, and it gets a warning
// toast. Every other failure gets an error toast.
QCoro::Task<void> removeEntry(QPointer<NewDialog> dialog, QPointer<SftpBrowser> browser,
                              QString name, bool folder) {
    if (!browser)
        co_return;
    const Result<void> removed = co_await browser->removeEntry(name, folder);
    if (!removed.ok()) {
        // The dialog stays open, as for a folder that is not empty.
        const bool notEmpty = removed.error() == QLatin1String("该目录下存在文件，无法直接删除");
        showToastFlat(QStringLiteral("删除失败"), removed.error(),
                      notEmpty ? QStringLiteral("warning") : QStringLiteral("error"));
        co_return;
    }
    if (dialog)
        dialog->close();
}

} // namespace

// Unlike rename, this dialog closes before the folder is made, and a failure shows only as a
// toast.
void SftpWidget::createFolder() {
    if (!m_browser)
        return;
    FieldDialog d = fieldDialog(this, QStringLiteral("创建文件夹"), QStringLiteral("文件夹名称"),
                                QStringLiteral("返回"), QStringLiteral("创建"));
    d.dialog->setObjectName(QStringLiteral("createFolderDialog"));
    QPointer<SftpBrowser> browser = m_browser;
    // The connection's context is the dialog, so it ends with the dialog. The field's text is read
    // before close because the field belongs to the dialog.
    connect(d.accept, &QPushButton::clicked, d.dialog,
            [dialog = d.dialog, field = d.field, browser] {
                const QString name = field->text();
                dialog->close();
                makeFolder(browser, name);
            });
}

void SftpWidget::rename(const QString &name) {
    if (!m_browser)
        return;
    // The current name is only the placeholder: the field starts empty.
    FieldDialog d = fieldDialog(this, QStringLiteral("重命名"), name, QStringLiteral("Cancel"),
                                QStringLiteral("OK"));
    d.dialog->setObjectName(QStringLiteral("renameDialog"));
    QPointer<SftpBrowser> browser = m_browser;
    connect(d.accept, &QPushButton::clicked, d.dialog,
            [dialog = QPointer<NewDialog>(d.dialog), field = d.field, browser, name] {
                const QString to = field->text();
                if (!to.isEmpty()) // an empty name does nothing; the dialog stays
                    renameEntry(dialog, browser, name, to);
            });
}

// The confirmation shows the entry's full path, built from the current folder when the dialog
// opens. The dialog has no field, so none is captured.
void SftpWidget::removes(const QString &name, bool folder) {
    if (!m_browser)
        return;
    const QString path = m_browser->pathOf(name);
    FieldDialog d = fieldDialog(
        this, QStringLiteral("删除文件"), {}, QStringLiteral("取消"), QStringLiteral("确定"),
        QStringLiteral("是否确定删除") + (folder ? QStringLiteral("目录") : QStringLiteral("文件")) +
            QLatin1Char(':') + path);
    d.dialog->setObjectName(QStringLiteral("removeDialog"));
    QPointer<SftpBrowser> browser = m_browser;
    connect(d.accept, &QPushButton::clicked, d.dialog,
            [dialog = QPointer<NewDialog>(d.dialog), browser, name, folder] {
                removeEntry(dialog, browser, name, folder);
            });
}

// Hidden at zero. Otherwise the badge is at least 16 × 16, so a single digit with the 8 px radius
// makes a circle and longer counts widen into a pill. It sits at the button's top right and is
// raised above the button's icon.
void SftpWidget::updateBadge() {
    const qsizetype unfinished = transfers::getUnfinishedTasks().size();
    m_badge->setVisible(unfinished > 0);
    if (unfinished == 0)
        return;
    m_badge->setText(QString::number(unfinished));
    m_badge->adjustSize();
    const QSize size(std::max(16, m_badge->width()), 16);
    m_badge->resize(size);
    QToolButton *button = m_buttons[2];
    m_badge->move(button->width() - size.width(), 0);
    m_badge->raise();
}

bool SftpWidget::transferPanelVisible() const {
    return m_transferPanel->isOpen();
}

// Toggles: opens the panel when closed and closes it when open or opening.
void SftpWidget::openDownloadManager() {
    m_transferPanel->setOpen(!transferPanelVisible());
}

// Only one upload dialog at a time. m_uploadDialog is a QPointer, so it becomes null once the
// dialog deletes itself, and a new dialog can open. open() shows it without blocking.
void SftpWidget::upLoadFile() {
    if (!m_browser || m_uploadDialog)
        return;
    auto *dialog = new QFileDialog(window(), QStringLiteral("在当前目录上传"));
    dialog->setObjectName(QStringLiteral("uploadDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setDirectory(QDir::homePath());
    m_uploadDialog = dialog;
    // The answer is read as the dialog finishes and the dialog goes afterwards, never under
    // its own button.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        const QStringList chosen =
            result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        dialog->deleteLater();
        if (!chosen.isEmpty())
            uploadFiles(chosen);
    });
    dialog->open();
}

// The folder is read once, so every file of one call goes to the same folder, each as its own
// transfer.
void SftpWidget::uploadFiles(const QStringList &paths) {
    TermModel *s = session();
    if (!s || !m_browser)
        return;
    const QString folder = m_browser->currentFolder();
    for (const QString &path : paths)
        transfers::updateFile(s, path, folder);
}

// The download folder is looked up again when the kept path is empty or no longer a directory.
void SftpWidget::download(const QString &name, bool folder) {
    TermModel *s = session();
    if (!s || !m_browser)
        return;
    if (m_downloadPath.isEmpty() || !QFileInfo(m_downloadPath).isDir())
        m_downloadPath = transfers::downloadFolder();
    if (folder)
        transfers::downFolder(s, m_browser->pathOf(name), m_downloadPath);
    else
        transfers::downFile(s, m_browser->pathOf(name), m_downloadPath);
}

namespace {
// The session and the anchor are held as QPointers across the await. A failure becomes an error
// toast.
QCoro::Task<void> openForEditing(QPointer<TermModel> session, QString folder, QString name,
                                 int mode, QPointer<QWidget> anchor) {
    const Result<void> opened = co_await remoteedit::editFile(session, folder, name, mode, anchor);
    if (!opened.ok())
        showToastFlat(QStringLiteral("打开失败"), opened.error(), QStringLiteral("error"));
}
} // namespace

// The folder is fixed at the time of the call, so a later move doesn't change which file opens.
void SftpWidget::editFile(const QString &name, int mode) {
    if (!m_browser)
        return;
    openForEditing(session(), m_browser->currentFolder(), name, mode, this);
}

namespace {
// Keeps only local-file URLs and skips any other URL. Returns an empty list for null data or data
// without URLs.
QStringList localFiles(const QMimeData *mime) {
    QStringList out;
    if (!mime || !mime->hasUrls())
        return out;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            out << url.toLocalFile();
    return out;
}
} // namespace

// A drag is accepted only when it carries at least one local file and a browser exists. Otherwise
// no drop follows.
void SftpWidget::dragEnterEvent(QDragEnterEvent *event) {
    if (localFiles(event->mimeData()).isEmpty() || !m_browser)
        return;
    qCInfo(lcSftpView) << "进入";
    event->acceptProposedAction();
}

// Only logs. Nothing was changed on entry, so nothing needs undoing.
void SftpWidget::dragLeaveEvent(QDragLeaveEvent *) {
    qCInfo(lcSftpView) << "移出";
}

// The file list is read again from the drop's own data, not kept from dragEnterEvent.
void SftpWidget::dropEvent(QDropEvent *event) {
    const QStringList files = localFiles(event->mimeData());
    if (files.isEmpty() || !m_browser)
        return;
    event->acceptProposedAction();
    // Exactly the files of this drop.
    uploadFiles(files);
}

} // namespace vantle
