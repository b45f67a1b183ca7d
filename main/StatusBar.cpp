#include "StatusBar.h"

#include <QLabel>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {
// Text starts a little inside its panel, clear of the divider.
constexpr int kTextInset = 3;
} // namespace

StatusBar::StatusBar(const QList<int> &panelWidths, QWidget *parent)
    : QStatusBar(parent)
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
    int x = 0;
    for (QLabel *label : std::as_const(m_panels)) {
        label->setGeometry(x, 0, label->width(), height());
        x += label->width();
    }
}

void StatusBar::paintEvent(QPaintEvent *event)
{
    QStatusBar::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // The last pixel column of every panel but the last one.
    for (qsizetype i = 0; i + 1 < m_panels.size(); ++i) {
        const int x = m_panels[i]->geometry().right();
        painter.drawLine(x, 2, x, height() - 3);
    }
}
