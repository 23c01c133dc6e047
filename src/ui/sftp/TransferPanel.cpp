/*
 * Builds a slide-up transfer panel: a header with the task count and buttons to clear finished
 * tasks and to close, above a scrolling column with one TaskRow per task from transfers::tasks().
 * Each row redraws from its FileManager on every changed signal. The panel rebuilds, at most once
 * per event-loop turn, when the task list or the theme changes. rebuild() keeps the rows of tasks
 * still listed, retires the rest and orders rows as the list does. setOpen() slides the panel
 * between a spot below the parent and the parent's bottom edge, and each parent resize moves it
 * through place().
 */
#include "TransferPanel.h"

#include "Transfers.h"
#include "common/Icons.h"
#include "common/Widgets.h"
#include "registry/Registry.h"
#include "session/TermLogic.h"
#include "files/RemoteFiles.h"
#include "theme/Theme.h"
#include "util/FileUtil.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace vantle {

namespace {

// The closed position is this many pixels lower than the open one.
constexpr int kHiddenOffset = 650;
// Duration of each opening or closing slide, in milliseconds.
constexpr int kSlideMs = 300;

// Rounds to whole kilobytes of 1024 bytes and never shows less than 1. For example, 0 and 500
// bytes give "1", 1536 gives "2" because 1.5 rounds up, and 10240 gives "10".
QString kilobytes(qint64 bytes) {
    return QString::number(std::llround(double(std::max<qint64>(bytes, 1024)) / 1024.0));
}

// Zero or a negative speed shows an empty text.
QString speedText(double bytesPerSecond) {
    if (bytesPerSecond <= 0)
        return {};
    return formatFileSize(qint64(bytesPerSecond)) + QStringLiteral("/s");
}

// A thin bar filled to a fraction: blue on light grey, red for a failed task.
class ProgressBar : public QWidget {
public:
    using QWidget::QWidget;
    // Clamps before comparing, so the stored value is the one actually painted; the bar repaints
    // only when the fraction or the failure changed.
    void setValue(double fraction, bool failed) {
        fraction = std::clamp(fraction, 0.0, 1.0);
        if (fraction == m_fraction && failed == m_failed)
            return;
        m_fraction = fraction;
        m_failed = failed;
        update();
    }
    QSize sizeHint() const override { return {100, 4}; }

protected:
    // The grey track fills the whole rect. The filled part is drawn only when its width is above
    // zero, so a value of 0 leaves just the track.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE0, 0xE0, 0xE0));
        p.drawRoundedRect(rect(), 2, 2);
        QRectF filled(rect());
        filled.setWidth(filled.width() * m_fraction);
        p.setBrush(m_failed ? QColor(0xF4, 0x43, 0x36) : QColor(0x21, 0x96, 0xF3));
        if (filled.width() > 0)
            p.drawRoundedRect(filled, 2, 2);
    }

private:
    double m_fraction = 0;
    bool m_failed = false;
};

// A small turning arc while a download runs; it turns only while shown.
class Spinner : public QWidget {
public:
    // Each 60 ms tick moves the arc 30 degrees, so a full turn takes twelve ticks, 720 ms.
    explicit Spinner(QWidget *parent)
        : QWidget(parent) {
        setFixedSize(18, 18);
        m_timer.setInterval(60);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so hidden rows trigger no repaints.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::current().primary, 2, Qt::SolidLine, Qt::RoundCap));
        // QPainter angles are in sixteenths of a degree, and negative means clockwise, so the
        // 270-degree arc turns clockwise as m_angle grows.
        p.drawArc(QRectF(rect()).adjusted(3, 3, -3, -3), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// A flat tool button with an 18 px icon; callers set the icon later from the theme.
QToolButton *rowButton(QWidget *parent, const QString &tip) {
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIconSize(QSize(18, 18));
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tip);
    return b;
}

// One task: its name and type, its figures and bar, its buttons.
class TaskRow : public QWidget {
public:
    // The task is held as a QPointer, so each use checks it in case the task has since been
    // destroyed.
    TaskRow(FileManager *task, QWidget *parent)
        : QWidget(parent)
        , m_task(task) {
        setObjectName(QStringLiteral("transferRow"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 6, 6);
        row->setSpacing(6);
        auto *text = new QVBoxLayout;
        text->setSpacing(3);
        auto *top = new QHBoxLayout;
        m_name = new QLabel(this);
        m_name->setObjectName(QStringLiteral("transferName"));
        m_name->setTextFormat(Qt::PlainText);
        QFont bold = m_name->font();
        bold.setBold(true);
        m_name->setFont(bold);
        m_name->setMinimumWidth(40);
        // The Ignored horizontal policy lets the name shrink below its text width; refresh() then
        // elides the text to fit.
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_type = new QLabel(QStringLiteral("类型: ") + (task->type == FileManager::Download
                                                            ? QStringLiteral("下载")
                                                            : QStringLiteral("上传")),
                            this);
        m_type->setTextFormat(Qt::PlainText);
        top->addWidget(m_name, 1);
        top->addWidget(m_type);
        text->addLayout(top);
        auto *figures = new QHBoxLayout;
        m_figures = new QLabel(this);
        m_figures->setObjectName(QStringLiteral("transferFigures"));
        m_figures->setTextFormat(Qt::PlainText);
        m_speed = new QLabel(this);
        m_speed->setTextFormat(Qt::PlainText);
        figures->addWidget(m_figures, 1);
        figures->addWidget(m_speed);
        text->addLayout(figures);
        m_bar = new ProgressBar(this);
        m_bar->setFixedHeight(4);
        text->addWidget(m_bar);
        row->addLayout(text, 1);

        // Uploads get a pause and resume toggle; downloads get an open-folder button and a spinner
        // instead.
        if (task->type == FileManager::Upload) {
            m_pause = rowButton(this, QString());
            m_pause->setObjectName(QStringLiteral("transferPause"));
            connect(m_pause, &QToolButton::clicked, this, [this] {
                // A finished upload's button does nothing. A running task pauses, and any other
                // status, failed included, resumes.
                if (!m_task || m_task->status() == FileManager::Done)
                    return;
                if (m_task->status() == FileManager::Running)
                    m_task->pause();
                else
                    m_task->resume();
            });
            row->addWidget(m_pause);
        } else {
            m_open = rowButton(this, QStringLiteral("打开下载目录"));
            m_open->setObjectName(QStringLiteral("transferOpenFolder"));
            connect(m_open, &QToolButton::clicked, this, [] {
                // Opens the shared download folder, the same one for every download.
                startExternalApp(transfers::downloadFolder());
            });
            m_spinner = new Spinner(this);
            row->addWidget(m_open);
            row->addWidget(m_spinner);
        }
        m_cancel = rowButton(this, QStringLiteral("取消"));
        m_cancel->setObjectName(QStringLiteral("transferCancel"));
        // Cancelling takes the task out of the list, which rebuilds the panel: later, never
        // under this button's own click.
        connect(m_cancel, &QToolButton::clicked, this, [this] {
            // Checked now and again when the timer fires. The timer is bound to the task, so it
            // does not fire once the task is gone.
            if (QPointer<FileManager> task = m_task)
                QTimer::singleShot(0, task, [task] {
                    if (task)
                        task->cancel();
                });
        });
        row->addWidget(m_cancel);
        // update() repaints the row and refresh() rereads every figure from the task.
        connect(task, &FileManager::changed, this, [this] { update(); refresh(); });
        refresh();
    }

    FileManager *task() const { return m_task; }

    // Reads all shown state from the task each time; it runs on each change, on each resize and
    // from the panel's rebuild.
    void refresh() {
        if (!m_task)
            return;
        const Theme &t = Theme::current();
        const int status = m_task->status();
        const bool done = status == FileManager::Done;
        const bool failed = status == FileManager::Failed;
        const QString name = m_task->isFolder ? m_task->folderName : m_task->displayName;
        // Elides to the label's current width, but to at least 40 px, so a label not yet laid out
        // still shows some text.
        m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideRight,
                                                         std::max(40, m_name->width())));
        // A failed task's tooltip shows its error instead of the name.
        m_name->setToolTip(plainToolTip(failed ? m_task->error() : name));
        // A style sheet: the application's own sets label colours over any palette.
        const QColor color = done ? QColor(0x4C, 0xAF, 0x50) : failed ? QColor(0xF4, 0x43, 0x36) : t.text;
        // The style sheet is set only when the colour changes, since setting one restyles the
        // label.
        if (m_nameColor != color) {
            m_nameColor = color;
            m_name->setStyleSheet(QStringLiteral("color:%1;").arg(color.name()));
        }
        // A streamed archive has no total until it has all come: the bytes so far alone.
        const QString received = kilobytes(m_task->transferred()) + QStringLiteral("kb");
        // A negative total means unknown. Then only the received amount shows, such as "12kb";
        // otherwise the text reads like "12kb/40kb".
        m_figures->setText(m_task->total() < 0
                               ? received
                               : received + QLatin1Char('/') + kilobytes(m_task->total()) +
                                     QStringLiteral("kb"));
        m_speed->setText(failed ? QStringLiteral("失败") : speedText(m_task->speed()));
        m_speed->setToolTip(failed ? plainToolTip(m_task->error()) : QString());
        // progress() is read as a percentage and scaled to 0..1, so 37 gives 0.37; the bar clamps
        // anything outside that range.
        m_bar->setValue(m_task->progress() / 100.0, failed);
        if (m_pause) {
            // Running shows pause, done shows a check, and any other status shows play, each with
            // its matching colour and tooltip.
            const IconName icon = status == FileManager::Running ? IconName::Pause
                                  : done                        ? IconName::Check
                                                                : IconName::Play;
            const QColor color = status == FileManager::Running ? t.primary
                                 : done                         ? QColor(0x4C, 0xAF, 0x50)
                                                                : QColor(0xF4, 0x43, 0x36);
            m_pause->setIcon(themedIcon(icon, color, 18));
            m_pause->setToolTip(status == FileManager::Running ? QStringLiteral("暂停")
                                : done                         ? QStringLiteral("已完成")
                                                               : QStringLiteral("继续"));
        }
        if (m_open) {
            m_open->setIcon(themedIcon(IconName::Folder, t.primary, 18));
            // The open-folder button shows only when the task is done, and the spinner only while
            // it is neither done nor failed, so a failed download shows neither.
            m_open->setVisible(done);
            m_spinner->setVisible(!done && !failed);
        }
        m_cancel->setIcon(themedIcon(IconName::Close, t.hint(), 18));
    }

protected:
    // The elided name depends on the width, so each resize elides it again.
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        refresh();
    }

private:
    // Becomes null when the task is destroyed; refresh() and the buttons then do nothing.
    QPointer<FileManager> m_task;
    QLabel *m_name;
    QLabel *m_type;
    QLabel *m_figures;
    QLabel *m_speed;
    ProgressBar *m_bar;
    QToolButton *m_pause = nullptr;
    QToolButton *m_open = nullptr;
    Spinner *m_spinner = nullptr;
    QToolButton *m_cancel;
    // The last colour given to the name's style sheet. It starts invalid, so the first refresh
    // always sets one.
    QColor m_nameColor;
};

} // namespace

// Needs a parent, whose resize events keep the panel at the parent's bottom. Both the task list
// and the theme schedule a rebuild, and the panel starts hidden.
TransferPanel::TransferPanel(QWidget *parent)
    : BlurPanel(parent, Theme::current().withAlpha(Theme::current().surface, 0.85), 14) {
    setObjectName(QStringLiteral("transferPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(8);
    auto *header = new QHBoxLayout;
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("transferCount"));
    m_count->setTextFormat(Qt::PlainText);
    QFont f = m_count->font();
    f.setBold(true);
    m_count->setFont(f);
    m_clear = rowButton(this, QStringLiteral("清空已完成的任务"));
    m_close = rowButton(this, QStringLiteral("关闭"));
    header->addWidget(m_count, 1);
    header->addWidget(m_clear);
    header->addWidget(m_close);
    outer->addLayout(header);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget;
    m_rows->setObjectName(QStringLiteral("transferRows"));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rows);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rows->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    // Both change the list: later, never under the button's own click.
    connect(m_clear, &QToolButton::clicked, this,
            [] { QTimer::singleShot(0, [] { transfers::clearFinished(); }); });
    connect(m_close, &QToolButton::clicked, this, [this] { setOpen(false); });

    // Animates the widget's position; setOpen() sets both ends for each slide, and place() may
    // move the end.
    m_slide = new QPropertyAnimation(this, "pos", this);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    // After a slide, place() settles the size and position. An open panel then refreshes its
    // blurred backdrop, and a closed one hides.
    connect(m_slide, &QPropertyAnimation::finished, this, [this] {
        place();
        if (m_open)
            refreshBackdrop();
        else
            hide();
    });
    parent->installEventFilter(this);
    // Each change to the transfer task list schedules one rebuild.
    Registry::instance().putNew<TermLogic>().state().transferTasks.subscribe(
        this, [this] { rebuildSoon(); });
    mainThemeModel().subscribe(this, [this] { applyTheme(); });
    hide();
    rebuild();
    applyTheme();
}

void TransferPanel::applyTheme() {
    const Theme &t = Theme::current();
    setTint(t.withAlpha(t.surface, 0.85));
    m_clear->setIcon(themedIcon(IconName::ClearAll, t.primary, 18));
    m_close->setIcon(themedIcon(IconName::Close, t.text, 18));
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    // Rows take their colours when refreshed, so a theme change rebuilds, which refreshes every
    // row.
    rebuildSoon();
}

// Rows marked leaving are skipped: they are waiting for deletion and no longer stand for their
// task.
QWidget *TransferPanel::rowOf(const FileManager *task) const {
    for (TaskRow *row : m_rows->findChildren<TaskRow *>(Qt::FindDirectChildrenOnly))
        if (row->task() == task && !row->property("leaving").toBool())
            return row;
    return nullptr;
}

// Any number of calls before the event loop runs lead to one rebuild; the flag is cleared just
// before that rebuild runs.
void TransferPanel::rebuildSoon() {
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildQueued = false;
        rebuild();
    });
}

void TransferPanel::rebuild() {
    const QList<FileManager *> tasks = transfers::tasks();
    m_count->setText(QStringLiteral("当前任务数量: ") + QString::number(tasks.size()));
    // Rows of tasks still listed stay; the others go, and new ones come in list order.
    QHash<const FileManager *, TaskRow *> existing;
    for (TaskRow *row : m_rows->findChildren<TaskRow *>(Qt::FindDirectChildrenOnly)) {
        // A row already leaving is skipped, since it is hidden and its deletion is queued.
        if (row->property("leaving").toBool())
            continue;
        if (row->task() && tasks.contains(row->task())) {
            existing.insert(row->task(), row);
        } else {
            // deleteLater defers the deletion to the event loop, so a rebuild reached from inside
            // the row's own handlers does not delete the row under them.
            row->setProperty("leaving", true);
            row->hide();
            row->deleteLater();
        }
    }
    int index = 0;
    for (FileManager *task : tasks) {
        TaskRow *row = existing.value(task);
        if (!row)
            row = new TaskRow(task, m_rows);
        // Removing and then inserting at index moves an existing row to its place in the list; the
        // stretch from the constructor stays after all rows.
        m_rowsLayout->removeWidget(row);
        m_rowsLayout->insertWidget(index++, row);
        row->refresh();
    }
}

// Runs after a slide and on each parent resize. The width is the parent's, the height is kHeight
// capped by the parent, and the y is the open or closed spot.
void TransferPanel::place() {
    QWidget *host = parentWidget();
    if (!host)
        return;
    // For a parent 500 px high and a kHeight above 500, the panel is 500 px high, opens at y 0 and
    // rests closed at y 650.
    const int height = std::min(kHeight, host->height());
    resize(host->width(), height);
    const QPoint target(0, m_open ? host->height() - height : host->height() + kHiddenOffset - height);
    // A slide under way ends where the panel now belongs, not where it belonged when it began.
    if (m_slide->state() == QAbstractAnimation::Running)
        m_slide->setEndValue(target);
    else
        move(target);
}

// A repeat of the current state is ignored. Opening first puts the panel at the closed spot,
// shows, raises and rebuilds it, then slides it up. Closing slides down from wherever the panel
// is, and the finished handler hides it.
void TransferPanel::setOpen(bool open) {
    QWidget *host = parentWidget();
    if (!host || open == m_open)
        return;
    m_open = open;
    const int height = std::min(kHeight, host->height());
    resize(host->width(), height);
    const QPoint shown(0, host->height() - height);
    const QPoint hidden(0, host->height() + kHiddenOffset - height);
    // Stopping any slide under way makes a reversed slide start from the current position.
    m_slide->stop();
    if (open) {
        move(hidden);
        show();
        raise();
        rebuild();
    }
    m_slide->setStartValue(pos());
    m_slide->setEndValue(open ? shown : hidden);
    m_slide->start();
}

// Only the parent's resizes reposition the panel; every event still passes on to BlurPanel's
// filter.
bool TransferPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return BlurPanel::eventFilter(watched, event);
}

} // namespace vantle
