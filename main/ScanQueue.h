#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Enter in the identifier field, for a barcode scanner at a counter: the
// scanner types an identifier and Enter, often faster than a check ends.
// With Enter checking, every scan is checked, one after another in the
// order scanned: a scan that comes while a check runs waits for it. Free of
// any widget, so that the tests run it without a window.
class ScanQueue final
{
public:
    enum class Enter {
        Ignored,  // Enter does not check: the design's default
        CheckNow, // nothing runs or waits: check this text now
        Waits,    // queued behind the check that runs
    };

    void setEnterChecks(bool on) { m_enterChecks = on; }
    bool enterChecks() const { return m_enterChecks; }

    // Enter pressed in the field holding text; checking: a check runs.
    Enter enter(const QString &text, bool checking);
    // The check that ran has ended: the scan to check next, if one waits.
    std::optional<QString> next();
    // What a key typed while the failed check's message is open: the
    // scanner's next identifier (text, no Ctrl, Alt or Meta) goes to the
    // field; Enter after it checks it; the clerk's Enter, Space or Esc alone
    // close the message.
    static bool typesIntoField(const QString &keyText, bool withModifiers, bool scanBegun);
    // Esc or closing the window: the scans waiting are dropped.
    void clear() { m_waiting.clear(); }
    bool isEmpty() const { return m_waiting.isEmpty(); }

private:
    bool m_enterChecks = false;
    QStringList m_waiting;
};
