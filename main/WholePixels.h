#pragma once

#include <QRect>
#include <QSize>

#include <cmath>

// At a fractional scale a design pixel is not a whole screen pixel: 27
// pixels take 33.75 at 125 %, and a border drawn on the fraction fades or
// is lost. Widgets are placed in whole design pixels, so only some of
// those land on whole screen pixels: every 4th at 125 % and 175 %, every
// 2nd at 150 %, each at 100 % and 200 %. These put a design length on the
// nearest one of them.

// Design pixels from one whole screen pixel to the next that is also a
// whole design pixel; 1 at a ratio with no such step of at most 8, which is
// left as it is.
inline int wholePixelStep(qreal ratio)
{
    for (int step = 1; step <= 8; ++step) {
        const qreal screen = step * ratio;
        if (std::abs(screen - std::round(screen)) < 1e-6)
            return step;
    }
    return 1;
}

// The nearest length (or position) that is whole on screen, halves upward;
// upward: the smallest that is not shorter.
inline int toWholePixels(int length, qreal ratio, bool upward = false)
{
    const int step = wholePixelStep(ratio);
    const double steps = double(length) / step;
    return step * int(upward ? std::ceil(steps) : std::floor(steps + 0.5));
}

inline QSize toWholePixels(QSize size, qreal ratio, bool upward = false)
{
    return {toWholePixels(size.width(), ratio, upward), toWholePixels(size.height(), ratio, upward)};
}

// The position on its nearest whole one, the size on the smallest whole one
// not shorter: a control never gets less room than the design gave its
// text, and two controls of one design height stay of one height.
inline QRect toWholePixels(QRect rect, qreal ratio)
{
    return {QPoint(toWholePixels(rect.x(), ratio), toWholePixels(rect.y(), ratio)),
            toWholePixels(rect.size(), ratio, true)};
}
