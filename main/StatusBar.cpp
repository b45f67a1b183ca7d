/*
 * Makes one label per given width and, on every resize, sets them edge to edge at the bar's full
 * height; painting then reads the dividers' places from the labels' geometry.
 */
#include "StatusBar.h"

#include "WholePixels.h"

#include <QLabel>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {
// Text starts a little inside its panel, clear of the divider.
constexpr int kTextInset = 3;
} // namespace

StatusBar::StatusBar(const QList<int> &panelWidths, QWidget *parent)
    : QStatusBar(parent)
    , m_widths(panelWidths)
{
    for (qsizetype i = 0; i < panelWidths.size(); ++i) {
        auto *label = new QLabel(this);
        label->setObjectName(u"sbPanel%1"_s.arg(i));
        label->setFixedWidth(panelWidths[i]);
        label->setContentsMargins(kTextInset, 0, kTextInset, 0);
        m_panels.append(label);
    }
}

void StatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    const qreal ratio = devicePixelRatio();
    int x = 0;
    int designRight = 0;
    for (qsizetype i = 0; i < m_panels.size(); ++i) {
        designRight += m_widths[i];
        // The running sum is rounded, not each width, so errors don't add up: at 125 % two panels
        // of 30 end at 32 and 60, not at 64.
        const int right = toWholePixels(designRight, ratio);
        // The fixed width must change first, as setGeometry() is held to the earlier one.
        m_panels[i]->setFixedWidth(right - x);
        m_panels[i]->setGeometry(x, 0, right - x, height());
        x = right;
    }
}

void StatusBar::paintEvent(QPaintEvent *event)
{
    QStatusBar::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // The last pixel column of every panel but the last one.
    for (qsizetype i = 0; i + 1 < m_panels.size(); ++i) {
        // QRect::right() is left + width - 1, inside the panel.
        const int x = m_panels[i]->geometry().right();
        painter.drawLine(x, 2, x, height() - 3);
    }
}
