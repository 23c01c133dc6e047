/*
 * Draws a translucent popup of shortcut commands, each with its description below it, and
 * highlights the selected row. setTips replaces the list and resizes the widget. setSelectedIndex
 * and scrollToSelected move the highlight and the scroll offset. The offset is driven by a 200 ms
 * animation, and each step repaints. heightFor and placement size and place the popup relative to
 * the caret. Only the rows inside the current offset are painted.
 */
#include "TermTipList.h"

#include "theme/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>

namespace vantle {

TermTipList::TermTipList(QWidget *parent)
    : QWidget(parent)
    , m_scroll(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("termTipList"));
    // Clicks pass through and keyboard focus stays where it was, so the widget being typed in
    // keeps working while the list is shown.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    m_scroll->setDuration(200);
    m_scroll->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_offset = v.toDouble();
        update();
    });
    hide();
}

// A short list still gets 70 px; a long one stops at 300 px and scrolls.
int TermTipList::heightFor(int tipCount) {
    return std::clamp(tipCount * kItemHeight, 70, 300);
}

// The list opens 30 px right of the caret. It goes 20 px below a caret whose top is at most 600,
// and otherwise above it by the list's height, or by 300 once that height reaches 289.
QPoint TermTipList::placement(const QRect &caret, int tipCount) {
    const int left = caret.left() + 30;
    if (caret.top() <= 600)
        return {left, caret.top() + 20};
    const int above = tipCount * kItemHeight;
    return {left, caret.top() - (above < 289 ? above : 300)};
}

// An empty list leaves the selection at −1. The animation stops, and the offset is clamped so a
// shorter list is not scrolled past its end.
void TermTipList::setTips(std::vector<ShortcutCommand *> tips) {
    m_tips = std::move(tips);
    m_selected = std::min(m_selected, int(m_tips.size()) - 1);
    m_scroll->stop();
    m_offset = std::clamp(m_offset, 0.0, maxOffset());
    resize(kWidth, heightFor(int(m_tips.size())));
    update();
}

// A negative index means no selection, and the list jumps to the top without animating.
void TermTipList::setSelectedIndex(int index) {
    m_selected = index;
    if (index < 0) {
        m_scroll->stop();
        m_offset = 0;
    }
    update();
}

// This is zero when every row fits.
double TermTipList::maxOffset() const {
    return std::max(0.0, double(m_tips.size()) * kItemHeight - height());
}

// With no selection this scrolls to the top. Starting from the current offset lets a scroll
// already in progress change direction smoothly.
void TermTipList::scrollToSelected() {
    const double target = std::clamp(double(std::max(m_selected, 0)) * kItemHeight, 0.0,
                                     maxOffset());
    m_scroll->stop();
    m_scroll->setStartValue(m_offset);
    m_scroll->setEndValue(target);
    m_scroll->start();
}

void TermTipList::paintEvent(QPaintEvent *) {
    const Theme &theme = Theme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(frame, theme.withAlpha(theme.background, 0.8));
    p.setPen(QPen(theme.withAlpha(theme.text, 0.12), 1));
    p.drawPath(frame);
    p.setClipPath(frame);

    QFont commandFont = font();
    commandFont.setPixelSize(14);
    QFont descriptionFont = font();
    descriptionFont.setPixelSize(12);
    const QColor grey = theme.withAlpha(theme.text, 0.55);
    // Uses only the rows that the offset and height reach; for an empty list last is −1, so
    // nothing is drawn.
    const int first = std::max(0, int(m_offset) / kItemHeight);
    const int last = std::min(int(m_tips.size()) - 1, int(m_offset + height()) / kItemHeight);
    for (int i = first; i <= last; ++i) {
        const QRectF item(0, i * kItemHeight - m_offset, width(), kItemHeight);
        if (i == m_selected)
            p.fillRect(item.adjusted(4, 2, -4, -2), theme.withAlpha(theme.primary, 0.25));
        const QRectF text = item.adjusted(12, 5, -10, -5);
        p.setFont(commandFont);
        p.setPen(theme.text);
        const QFontMetrics cm(commandFont);
        p.drawText(QRectF(text.left(), text.top(), text.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                   cm.elidedText(m_tips[size_t(i)]->command, Qt::ElideRight, int(text.width())));
        p.setFont(descriptionFont);
        p.setPen(grey);
        const QFontMetrics dm(descriptionFont);
        p.drawText(QRectF(text.left(), text.top() + 20, text.width(), 18),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   dm.elidedText(m_tips[size_t(i)]->description, Qt::ElideRight,
                                 int(text.width())));
    }

    // A thin scroll bar when the items do not fit.
    const double content = double(m_tips.size()) * kItemHeight;
    if (content > height()) {
        // The thumb is the visible fraction of the bar, at least 24 px: a height of 300 with 600
        // of content gives 150. max(1, …) keeps the division defined.
        const double h = std::max(24.0, height() * height() / content);
        const double y = (height() - h) * (m_offset / std::max(1.0, maxOffset()));
        p.setPen(Qt::NoPen);
        p.setBrush(theme.withAlpha(theme.text, 0.3));
        p.drawRoundedRect(QRectF(width() - 5, y + 2, 3, h - 4), 1.5, 1.5);
    }
}

} // namespace vantle
