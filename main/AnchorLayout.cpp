/*
 * Lays out widgets from rectangles fixed at design time. addWidget and addItem record one
 * rectangle per child; setGeometry runs each through place, snaps the result to screen pixels and
 * applies it. Each pass starts again from the design rectangle, so rounding does not add up over
 * resizes.
 */
#include "AnchorLayout.h"

#include "WholePixels.h"

#include <QWidget>

AnchorLayout::AnchorLayout(QSize designSize, QWidget *parent)
    : QLayout(parent)
    , m_designSize(designSize)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

AnchorLayout::~AnchorLayout()
{
    // Frees the items only: a QWidgetItem does not own its widget, which belongs to its parent.
    for (const Item &entry : std::as_const(m_items))
        delete entry.item;
}

void AnchorLayout::addWidget(QWidget *widget, QRect designRect, Anchors anchors)
{
    addChildWidget(widget);
    m_items.append({new QWidgetItem(widget), designRect, anchors});
    widget->setGeometry(designRect);
    invalidate();
}

void AnchorLayout::addItem(QLayoutItem *item)
{
    // No design rectangle comes with a bare item, so its current geometry serves as one.
    m_items.append({item, item->geometry(), Left | Top});
}

QLayoutItem *AnchorLayout::itemAt(int index) const
{
    // Qt walks a layout by raising the index until this returns null.
    return index >= 0 && index < m_items.size() ? m_items[index].item : nullptr;
}

QLayoutItem *AnchorLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index).item;
}

QRect AnchorLayout::place(QRect designRect, Anchors anchors, QSize designSize, QSize size)
{
    // With a design extent of 600 and 700 now, grow is 100: a span at 400 of length 89 moves to
    // 500 when only the far edge is held, or stretches to 189 when both are. Shrinking makes grow
    // negative, hence the floor of zero.
    const auto span = [](int start, int length, int designExtent, int extent, bool nearEdge, bool farEdge) {
        const int grow = extent - designExtent;
        if (nearEdge && farEdge)
            return std::pair{start, std::max(0, length + grow)};
        if (farEdge)
            return std::pair{start + grow, length};
        return std::pair{start, length};
    };
    const auto [x, width] = span(designRect.x(), designRect.width(), designSize.width(), size.width(),
                                 anchors.testFlag(Left), anchors.testFlag(Right));
    const auto [y, height] = span(designRect.y(), designRect.height(), designSize.height(), size.height(),
                                  anchors.testFlag(Top), anchors.testFlag(Bottom));
    return {x, y, width, height};
}

void AnchorLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    // Design positions count from the parent's outer corner, frame included,
    // and sizes are exact: a widget's own size policy does not shorten it.
    const QRect area = parentWidget() ? parentWidget()->rect() : rect;
    // On whole screen pixels, counted from the window's corner.
    const qreal ratio = parentWidget() ? parentWidget()->devicePixelRatio() : 1.0;
    const QPoint origin = parentWidget() ? parentWidget()->mapTo(parentWidget()->window(), QPoint()) : QPoint();
    for (const Item &entry : std::as_const(m_items)) {
        QRect placed = place(entry.designRect, entry.anchors, m_designSize, area.size()).translated(area.topLeft());
        // Snapped in window coordinates, then shifted back to the parent's.
        placed = toWholePixels(placed.translated(origin), ratio).translated(-origin);
        // Widened after snapping, so the left edge stays where it was put.
        if (entry.anchors.testFlag(FitsText))
            placed.setWidth(std::max(placed.width(), toWholePixels(entry.item->sizeHint().width(), ratio, true)));
        if (QWidget *widget = entry.item->widget())
            widget->setGeometry(placed);
        else
            entry.item->setGeometry(placed);
    }
}
