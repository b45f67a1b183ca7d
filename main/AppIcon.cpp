/*
 * Supplies the application icon through an icon engine that keeps a table of PNG sizes and decodes
 * an entry on first use. pixmap picks the entry with best, shrinks it if it is too big and
 * restyles it for modes other than Normal; paint draws what pixmap returns. actualSize works from
 * the extents alone, so asking for a size decodes nothing.
 */
#include "AppIcon.h"

#include "Picture.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

class PngSizesIconEngine final : public QIconEngine
{
public:
    PngSizesIconEngine()
    {
        for (int size : {16, 24, 32, 48, 64, 128, 256})
            m_sizes.append({size, u":/resources/icons/app-icon-%1.png"_s.arg(size), {}});
    }

    // The copy takes along the pixmaps read so far; later reads are kept by each engine
    // separately.
    QIconEngine *clone() const override { return new PngSizesIconEngine(*this); }
    QString key() const override { return u"OrnikaPngSizes"_s; }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const Size &s : m_sizes)
            sizes.append(QSize(s.extent, s.extent));
        return sizes;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int extent = best(size).extent;
        QSize actual(extent, extent);
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        if (size.isEmpty())
            return {};
        Size &chosen = best(size);
        if (chosen.pixmap.isNull())
            chosen.pixmap = readPng(chosen.path);
        // A copy, so that scaling and restyling leave the kept full-size pixmap as it was.
        QPixmap pixmap = chosen.pixmap;
        if (pixmap.width() > size.width() || pixmap.height() > size.height())
            pixmap = pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode != QIcon::Normal) {
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            pixmap = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
        }
        return pixmap;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device()->devicePixelRatio();
        // The rectangle is in logical units, the pixmap in device pixels: at ratio 1.5 a 32-unit
        // square asks for 48 pixels, and setting the ratio brings it back to 32 when drawn.
        QPixmap pixmap = this->pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
        pixmap.setDevicePixelRatio(ratio);
        const QSizeF shown = pixmap.deviceIndependentSize();
        painter->drawPixmap(QPointF(rect.x() + (rect.width() - shown.width()) / 2,
                                    rect.y() + (rect.height() - shown.height()) / 2),
                            pixmap);
    }

private:
    struct Size
    {
        int extent;
        QString path;
        QPixmap pixmap;
    };

    // The smallest size that covers the request, else the largest: a size
    // is scaled down, never up.
    Size &best(const QSize &size)
    {
        // Relies on m_sizes being in ascending order. A 40x20 request wants 40 and gets the 48
        // entry, which pixmap then shrinks to 20x20; a request for 300 falls through to 256.
        const int wanted = std::max(size.width(), size.height());
        for (Size &s : m_sizes) {
            if (s.extent >= wanted)
                return s;
        }
        return m_sizes.last();
    }

    QList<Size> m_sizes;
};

} // namespace

QIcon applicationIcon()
{
    // QIcon takes ownership of the engine.
    return QIcon(new PngSizesIconEngine);
}
