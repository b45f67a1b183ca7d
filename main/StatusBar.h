#pragma once

#include <QList>
#include <QStatusBar>

class QLabel;

// A status bar of fixed-width text panels from its left edge, as on a native
// one: each panel starts where the previous ends, with a divider between.
// QStatusBar's own layout adds margins and spacing around every widget, so
// the panels are placed here and not added to it, each edge on whole screen
// pixels.
class StatusBar final : public QStatusBar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusBar)

public:
    explicit StatusBar(const QList<int> &panelWidths, QWidget *parent = nullptr);

    QLabel *panel(int index) const { return m_panels.at(index); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QLabel *> m_panels;
    QList<int> m_widths;
};
