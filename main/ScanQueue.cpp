#include "ScanQueue.h"

ScanQueue::Enter ScanQueue::enter(const QString &text, bool checking)
{
    if (!m_enterChecks)
        return Enter::Ignored;
    // Behind the others as well when none runs (an error box holds them), so
    // the scans keep their order.
    if (checking || !m_waiting.isEmpty()) {
        m_waiting.append(text);
        return Enter::Waits;
    }
    return Enter::CheckNow;
}

std::optional<QString> ScanQueue::next()
{
    if (m_waiting.isEmpty())
        return std::nullopt;
    return m_waiting.takeFirst();
}

bool ScanQueue::typesIntoField(const QString &keyText, bool withModifiers, bool scanBegun)
{
    if (withModifiers || keyText.isEmpty())
        return false;
    for (const QChar c : keyText) {
        if (!c.isPrint())
            return false;
    }
    // Space presses the message's button, unless a scan has begun.
    return scanBegun || !keyText.trimmed().isEmpty();
}
