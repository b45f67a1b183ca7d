/*
 * Drives one helper process over its standard streams: lookUp() writes an address, and the output
 * is gathered in m_pending, cut into lines and passed to the handlers. A waiting lookup ends with
 * a proxies line, with fail() when the program does not start or exits, or with the m_limit
 * timeout. m_busy spans one lookup, while m_ended is never cleared, so a failure or a timeout
 * calls for a new object.
 */
#include "ProxyLookupProcess.h"

#include "RouteMessages.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

ProxyLookupProcess::ProxyLookupProcess(QString program, QStringList arguments,
                                       std::chrono::steady_clock::time_point made, QObject *parent)
    : QObject(parent)
    , m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_made(made)
{
    m_limit.setSingleShot(true);
    // libproxy's and JavaScriptCore's warnings would mix into ornika-track's.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ProxyLookupProcess::readLines);
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(lookupProgramFailedReason(QDir::toNativeSeparators(m_program), m_process.errorString()));
    });
    connect(&m_process, &QProcess::finished, this, [this] {
        if (!m_ended)
            fail(lookupProgramEndedReason(QDir::toNativeSeparators(m_program)));
    });
    connect(&m_limit, &QTimer::timeout, this, [this] {
        end();
        m_busy = false;
        if (m_handlers.stuck)
            m_handlers.stuck();
    });
}

ProxyLookupProcess::~ProxyLookupProcess()
{
    m_process.disconnect(this);
    end();
}

void ProxyLookupProcess::end()
{
    // Set before the kill, because waitForFinished can emit finished, and its handler would
    // otherwise report this kill as a failure.
    m_ended = true;
    m_limit.stop();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void ProxyLookupProcess::lookUp(const QUrl &url, std::chrono::milliseconds limit, Handlers handlers)
{
    Q_ASSERT(!m_busy && !m_ended);
    m_handlers = std::move(handlers);
    m_busy = true;
    // Started before the process, so the program's start-up counts against the limit too.
    m_limit.start(limit);
    if (m_process.state() == QProcess::NotRunning) {
        if (!QFileInfo::exists(m_program)) {
            // Told later, as every answer is.
            QMetaObject::invokeMethod(this, [this] {
                fail(exchangeModuleMissingReason(QDir::toNativeSeparators(m_program)));
            }, Qt::QueuedConnection);
            return;
        }
        m_process.start(m_program, m_arguments);
    }
    m_process.write(url.toEncoded() + '\n');
}

void ProxyLookupProcess::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end = 0;
    // A chunk may hold several lines or part of one; the part stays in m_pending for the next
    // call. m_ended keeps output that arrives during the kill from the handlers.
    while (!m_ended && (end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.first(end);
        m_pending.remove(0, end + 1);
        if (!m_busy)
            continue;
        if (line.startsWith("script ")) {
            if (m_handlers.scriptFound)
                m_handlers.scriptFound(QString::fromUtf8(line.sliced(7)));
        } else if (line.startsWith("proxies")) {
            m_limit.stop();
            m_busy = false;
            const QList<QByteArray> proxies = line.sliced(7).trimmed().split(' ');
            // The handler may have this object deleted later, never now.
            if (m_handlers.answered)
                m_handlers.answered(proxies.size() == 1 && proxies.first().isEmpty() ? QList<QByteArray>() : proxies);
        }
    }
}

void ProxyLookupProcess::fail(const QString &why)
{
    if (m_ended)
        return;
    end();
    // Read before m_busy is cleared: a process that exits between lookups has no one to tell.
    const bool waiting = m_busy;
    m_busy = false;
    if (waiting && m_handlers.failed)
        m_handlers.failed(why);
}
