/*
 * Shows a dimmed overlay over a whole page, with a panel of entry buttons pinned to the bottom.
 * The constructor sizes the panel from the entry count, adds a drag handle and one flat button per
 * entry, and watches the page so place() keeps the overlay filling it after each resize. A click
 * outside the panel or on an entry calls dismiss, which hides the sheet and schedules its
 * deletion. The chosen callback runs from a zero-delay timer owned by the application, after the
 * click has been handled.
 */
#include "BottomSheet.h"

#include "theme/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

namespace {
constexpr int kEntryHeight = 44;
constexpr int kMaxWidth = 640;
} // namespace

BottomSheet::BottomSheet(QWidget *page, const QStringList &entries,
                         std::function<void(const QString &)> chosen)
    : QWidget(page), m_panelHeight(26 + kEntryHeight * int(entries.size())) {
    setObjectName(QStringLiteral("bottomSheet"));
    setGeometry(page->rect());
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    // The panel is lifted from the theme background: brightened by 1.6 in dark themes, darkened by
    // 0.96 in light ones.
    m_panel->setStyleSheet(QStringLiteral("#bottomSheetPanel{background:%1;border-top-left-radius:14px;"
                                          "border-top-right-radius:14px;}")
                               .arg(adjustColorBrightness(Theme::current().background,
                                                          Theme::current().dark ? 1.6 : 0.96)
                                        .name()));
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(0);
    auto *handle = new QFrame(m_panel);
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setFixedSize(32, 4);
    handle->setStyleSheet(QStringLiteral("#dragHandle{background:%1;border-radius:2px;}")
                              .arg(Theme::current().hint().name()));
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(6);
    for (const QString &entry : entries) {
        auto *button = new QPushButton(entry, m_panel);
        // Each button's object name is its entry text, so a button can be found or styled by its
        // label.
        button->setObjectName(entry);
        button->setProperty("flat", true);
        button->setFixedHeight(kEntryHeight);
        button->setCursor(Qt::PointingHandCursor);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, entry, chosen] {
            dismiss();
            // The timer's context is the application rather than the sheet, so the callback still
            // runs even if the sheet's deferred deletion happens first.
            QTimer::singleShot(0, qApp, [chosen, entry] { chosen(entry); });
        });
    }
    place();
    page->installEventFilter(this);
}

void BottomSheet::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 60));
}

void BottomSheet::mousePressEvent(QMouseEvent *event) {
    // Presses inside the panel are ignored here; only a press on the dimmed area closes the sheet.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    }
    // Returns false so the page still handles its own resize.
    return false;
}

void BottomSheet::place() {
    // The panel is at most 640 wide and centred; on a 1000-wide page it sits at x = 180.
    const int width = std::min(kMaxWidth, this->width());
    m_panel->setGeometry((this->width() - width) / 2, height() - m_panelHeight, width, m_panelHeight);
    m_panel->raise();
}

void BottomSheet::dismiss() {
    hide();
    deleteLater();
}

BottomSheet *openBottomSheet(QWidget *page, const QStringList &entries,
                             std::function<void(const QString &)> chosen) {
    auto *sheet = new BottomSheet(page, entries, std::move(chosen));
    sheet->show();
    sheet->raise();
    return sheet;
}

} // namespace vantle
