/*
 * Keeps a status line on standard error current. Each timer tick has redraw() format the counts
 * last stored by setCounts() and write over the old line; m_shownWidth remembers how much clear()
 * must blank. Without a terminal the timer never starts, so nothing is drawn.
 */
#include "Progress.h"

#include "ConsoleText.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace {

void writeError(const QString &text)
{
    writeText(stderr, text.toUtf8());
    std::fflush(stderr);
}

} // namespace

ProgressLine::ProgressLine()
    : m_enabled(isTerminal(stderr))
{
    m_timer.setInterval(kRedrawIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ProgressLine::redraw);
}

void ProgressLine::start()
{
    if (!m_enabled)
        return;
    m_clock.start();
    m_timer.start();
}

void ProgressLine::setCounts(qint64 done, qint64 failed, qint64 seen, std::optional<qint64> total)
{
    m_done = done;
    m_failed = failed;
    m_seen = seen;
    m_total = total;
}

QString ProgressLine::text() const
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QString line = u"Проверено: %1"_s.arg(m_done);
    if (m_total)
        line += u" из %1"_s.arg(*m_total);
    line += u" · ошибок: %1"_s.arg(m_failed);
    // The rate is the average since start(): 50 checks in 4000 ms show as 12,5. With no time
    // elapsed it is left out, which avoids a division by zero.
    const double seconds = static_cast<double>(m_clock.elapsed()) / 1000.0;
    if (seconds > 0)
        line += u" · %1 в секунду"_s.arg(russian.toString(static_cast<double>(m_done) / seconds, 'f', 1));
    return line;
}

void ProgressLine::redraw()
{
    // One identifier needs no progress line.
    if ((m_total ? *m_total : m_seen) < 2)
        return;
    const QString line = text();
    // Spaces over what is left of a longer line: no terminal escapes needed.
    const qsizetype padding = std::max<qsizetype>(0, m_shownWidth - line.size());
    // A line of 37 characters over one of 40 gets 3 spaces.
    writeError(u'\r' + line + QString(padding, u' '));
    m_shownWidth = line.size();
}

void ProgressLine::clear()
{
    if (m_shownWidth == 0)
        return;
    writeError(u'\r' + QString(m_shownWidth, u' ') + u'\r');
    m_shownWidth = 0;
}

void ProgressLine::finish()
{
    // The timer stops first, so no later tick can bring the line back.
    m_timer.stop();
    clear();
}
