/*
 * A QLayout that owns its items in a list and lays them out in wrapping rows. place() serves both
 * heightForWidth, where it only measures, and setGeometry, where it also moves each item to its
 * spot. The minimum size is that of the largest single item.
 */
#include "FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace vantle {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget *parent)
    : QLayout(parent)
    , m_horizontal(horizontalSpacing)
    , m_vertical(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt hands each item back, so the destructor deletes them one by one until the list is
    // empty.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item) {
    m_items.append(item);
    invalidate();
}

QLayoutItem *FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect &rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem *item : m_items) {
        // Hidden or empty items are skipped and take no space.
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // A row wraps only if it already holds an item, so an item wider than the area sits alone
        // on its row. With an area 100 wide, items 60 wide and spacing 8: the first goes at 0, the
        // next would end at 68 + 60 = 128 > 100, so it starts a new row.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + m_vertical;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_horizontal;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // The height runs from rect's top through the last row, plus the bottom margin; the top margin
    // is already counted in area's y.
    return y + rowHeight - rect.y() + contentsMargins().bottom();
}

} // namespace vantle
