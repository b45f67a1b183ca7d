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
