#include "ResultGrid.h"

#include "ResultTable.h"
#include "WholePixels.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace {

// The grid's frame once more, over its viewport, on whole screen pixels. At
// 125 % the frame's one pixel is 1.25 screen pixels: the style's line for
// the right and the bottom edge falls on the screen pixel the viewport,
// painted after it, covers as well, and the grid's last screen pixel is
// left to the background. Drawn on top, in units of whole screen pixels
// (one up to 175 %, two at 200 %), it reaches the grid's edges.
class FrameOnTop final : public QWidget
{
public:
    explicit FrameOnTop(QFrame *frame)
        : QWidget(frame)
        , m_frame(frame)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        frame->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            setGeometry(m_frame->rect());
            raise();
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        const qreal ratio = devicePixelRatio();
        const int unit = std::max(1, qFloor(ratio));
        QPainter painter(this);
        painter.setWorldTransform(QTransform::fromScale(unit / ratio, unit / ratio));
        QStyleOptionFrame option;
        option.initFrom(m_frame);
        option.rect = QRect(0, 0, qRound(width() * ratio) / unit, qRound(height() * ratio) / unit);
        option.frameShape = m_frame->frameShape();
        option.lineWidth = m_frame->lineWidth();
        option.midLineWidth = m_frame->midLineWidth();
        if (m_frame->frameShadow() == QFrame::Sunken)
            option.state |= QStyle::State_Sunken;
        else if (m_frame->frameShadow() == QFrame::Raised)
            option.state |= QStyle::State_Raised;
        m_frame->style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, m_frame);
    }

private:
    QFrame *m_frame;
};

} // namespace

ResultGrid::ResultGrid(const ResultTable &table, QWidget *parent)
    : QTableWidget(ResultTable::kRowCount, ResultTable::kColumnCount - 1, parent)
    , m_table(table)
{
    horizontalHeader()->hide();
    // Hidden, but screen readers still announce the column by its header.
    setHorizontalHeaderItem(0, new QTableWidgetItem(u"Значение"_s));
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);

    QHeaderView *labels = verticalHeader();
    labels->setSectionResizeMode(QHeaderView::Interactive);
    labels->setDefaultSectionSize(kRowHeight);
    labels->setMinimumSectionSize(1);
    labels->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labels->setHighlightSections(false);
    labels->viewport()->setAttribute(Qt::WA_Hover);
    labels->setStyleSheet(
        u"QHeaderView::section { background-color: palette(button); color: palette(button-text);"
        " padding-left: 4px; border: none; border-right: 1px solid palette(mid);"
        " border-bottom: 1px solid palette(mid); }"
        "QHeaderView::section:hover { background-color: palette(light); }"_s);

    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setShowGrid(true);
    setCornerButtonEnabled(false);
    // Tab leaves the grid for the next control instead of walking its cells.
    setTabKeyNavigation(false);

    for (int row = 0; row < rowCount(); ++row) {
        setVerticalHeaderItem(row, new QTableWidgetItem);
        auto *item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row, 0, item);
    }

    auto *copy = new QAction(u"Копировать"_s, this);
    // Every binding of Copy (Ctrl+C, Ctrl+Insert, the Copy key): with one
    // alone the others reach the view, which copies the current cell its
    // own way.
    copy->setShortcuts(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &ResultGrid::copySelection);
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    new FrameOnTop(this);

    refresh();
}

void ResultGrid::refresh()
{
    // The line between labels and values on a whole screen pixel.
    verticalHeader()->setFixedWidth(toWholePixels(m_table.columnWidth(0), devicePixelRatio()));
    setColumnWidth(0, m_table.columnWidth(1));
    for (int row = 0; row < rowCount(); ++row) {
        verticalHeaderItem(row)->setText(m_table.cell(0, row));
        item(row, 0)->setText(m_table.cell(1, row));
        // Read as one line by screen readers, label first.
        const QString value = m_table.cell(1, row).isEmpty() ? u"пусто"_s : m_table.cell(1, row);
        item(row, 0)->setData(Qt::AccessibleTextRole, m_table.cell(0, row) + u": "_s + value);
    }
}

void ResultGrid::updateGeometries()
{
    QTableWidget::updateGeometries();
    // The value column is wider than the grid on purpose and is clipped.
    // A hidden scroll bar still takes horizontal wheels, Alt+wheel and the
    // drag auto-scroll, which would slide the values out of sight; with no
    // range there is nothing to scroll to.
    horizontalScrollBar()->setRange(0, 0);
}

void ResultGrid::copySelection() const
{
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.append(index.row());
    if (rows.isEmpty() && currentIndex().isValid())
        rows.append(currentIndex().row());
    if (!rows.isEmpty())
        QGuiApplication::clipboard()->setText(m_table.copiedText(rows));
}
