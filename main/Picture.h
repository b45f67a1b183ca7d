#pragma once

#include <QPixmap>
#include <QWidget>

// A picture scaled proportionally to fit and centred, over a transparent
// background, sharp on high-density screens.
class TPicture final : public QWidget
{
public:
    explicit TPicture(const QString &resource, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_source;
};
