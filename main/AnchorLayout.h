#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

// Places each child at its design rectangle and keeps, as the parent grows,
// the distance to the edges the child is anchored to: anchored to left and
// right it stretches, to the right only it moves, otherwise it stays put;
// likewise top and bottom. A child marked FitsText is never narrower than
// its size hint: text drawn at another dpi or with smoothing may need more
// room than the design gave it, and it grows to the right. At a fractional
// scale each child lands on whole screen pixels (WholePixels.h).
class AnchorLayout final : public QLayout
{
public:
    enum Anchor {
        Left = 0x1,
        Top = 0x2,
        Right = 0x4,
        Bottom = 0x8,
        LeftTop = Left | Top,
        All = Left | Top | Right | Bottom,
        FitsText = 0x10,
    };
    Q_DECLARE_FLAGS(Anchors, Anchor)

    // designSize: the parent's size the rectangles were drawn for.
    explicit AnchorLayout(QSize designSize, QWidget *parent = nullptr);
    ~AnchorLayout() override;

    void addWidget(QWidget *widget, QRect designRect, Anchors anchors);

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QSize sizeHint() const override { return m_designSize; }
    QSize minimumSize() const override { return {0, 0}; }
    void setGeometry(const QRect &rect) override;

    // Where a child designed at designRect goes in a parent of this size.
    static QRect place(QRect designRect, Anchors anchors, QSize designSize, QSize size);

private:
    struct Item
    {
        QLayoutItem *item;
        QRect designRect;
        Anchors anchors;
    };
    QList<Item> m_items;
    QSize m_designSize;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(AnchorLayout::Anchors)
