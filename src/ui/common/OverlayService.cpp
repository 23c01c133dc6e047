/*
 * Keeps a static register of overlays, newest last, as QPointers. showOverlay creates an
 * OverlayEntry over the target's top-level window, then registers, shows and raises it and starts
 * its fade. Each entry watches its window's resize events to cover it and keep the box centred.
 * The fade animation drives the veil's opacity from 0 to kVeilOpacity, repainting at each step.
 * removeOverlay unregisters the entry, hides it, emits removed and deletes it later.
 */
#include "OverlayService.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace vantle {

namespace {

// QPointers go null when an entry is deleted some other way, for instance with its window;
// removeLastOverlay prunes those and entries() skips them.
QList<QPointer<OverlayEntry>> &overlayRegister() {
    static QList<QPointer<OverlayEntry>> entries;
    return entries;
}

QWidget *someWindow() {
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget *top : tops)
        if (top->isVisible() && !top->inherits("QMenu") && !top->inherits("QToolTip"))
            return top;
    return nullptr;
}

} // namespace

OverlayEntry::OverlayEntry(QWidget *window, QWidget *content, QSize boxSize)
    : QWidget(window), m_content(content), m_boxSize(boxSize) {
    setObjectName(QStringLiteral("overlay"));
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("overlayBox"));
    m_box->setFixedSize(boxSize);
    content->setParent(m_box);
    content->setGeometry(m_box->rect());
    // The content paints its own background with the box's rounded corners.
    window->installEventFilter(this);
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(OverlayService::kVeilOpacity);
    m_fade->setDuration(OverlayService::kFadeMs);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_veil = value.toDouble();
        update();
    });
    place();
}

void OverlayEntry::place() {
    setGeometry(parentWidget()->rect());
    m_box->move((width() - m_box->width()) / 2, (height() - m_box->height()) / 2);
}

void OverlayEntry::mousePressEvent(QMouseEvent *event) {
    if (!m_box->geometry().contains(event->position().toPoint()))
        OverlayService::removeOverlay(this);
    // The click is accepted either way, so it never reaches the window beneath the overlay.
    event->accept();
}

void OverlayEntry::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(255 * m_veil)));
}

bool OverlayEntry::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return false;
}

OverlayEntry *OverlayService::showOverlay(QWidget *window, QWidget *content, QSize boxSize) {
    if (!window)
        window = someWindow();
    if (!window) {
        delete content;
        return nullptr;
    }
    auto *entry = new OverlayEntry(window->window(), content, boxSize);
    overlayRegister().append(entry);
    entry->show();
    entry->raise();
    entry->findChild<QVariantAnimation *>()->start();
    return entry;
}

void OverlayService::removeOverlay(OverlayEntry *entry) {
    auto &entries = overlayRegister();
    const qsizetype index = entries.indexOf(entry);
    // An entry that is not in the register, or null, is left untouched, so removing it twice does
    // nothing.
    if (!entry || index < 0)
        return;
    entries.removeAt(index);
    entry->hide();
    Q_EMIT entry->removed();
    entry->deleteLater();
}

void OverlayService::removeLastOverlay() {
    auto &entries = overlayRegister();
    // Nulls are pruned first, so last() is a live entry rather than one already deleted.
    entries.removeAll(nullptr);
    if (!entries.isEmpty())
        removeOverlay(entries.last());
}

QList<OverlayEntry *> OverlayService::entries() {
    QList<OverlayEntry *> out;
    for (const QPointer<OverlayEntry> &entry : std::as_const(overlayRegister()))
        if (entry)
            out.append(entry);
    return out;
}

} // namespace vantle
