/*
 * Decodes a PNG resource once, at construction, and scales the kept pixmap afresh on each paint,
 * so resizing the widget never degrades the picture.
 */
#include "Picture.h"

#include <QImageReader>
#include <QPainter>

QPixmap readPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImageReader(&reader);
}

Picture::Picture(const QString &resource, QWidget *parent)
    : QWidget(parent)
    , m_source(readPng(resource))
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void Picture::paintEvent(QPaintEvent *)
{
    if (m_source.isNull())
        return;
    // A 200x100 picture in a 100x100 widget is fitted to 100x50 and drawn from y = 25.
    const QSizeF fitted = QSizeF(m_source.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, m_source, QRectF(m_source.rect()));
}
