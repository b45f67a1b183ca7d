#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

// Reads one of our PNG resources with the format named and probing off:
// probing loads every image plugin (gif, ico, jpeg, …) at start-up to read
// a PNG.
QPixmap readPng(const QString &path);

// A picture scaled proportionally to fit and centred, over a transparent
// background, sharp on high-density screens.
class Picture final : public QWidget
{
public:
    explicit Picture(const QString &resource, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_source;
};
