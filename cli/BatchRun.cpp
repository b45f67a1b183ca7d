/*
 * Runs the checks as a cycle on the event loop: fill() takes identifiers and launches them in idle
 * slots, a reply or failure reaches settle(), which stores the outcome, prints what is ready and
 * calls fill() again. Replies may arrive in any order; m_window holds the checks from the first
 * unprinted one on, and m_windowStart turns a check's number into its place there. m_finished is
 * set once, by a failed start, the normal end or an interrupt, and later calls then do nothing.
 */
#include "BatchRun.h"

#include "ConsoleText.h"
#include "QueryAddress.h"
#include "TrackingError.h"
#include "TrackingReply.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// How far checks may run ahead of the first unprinted one: one that hangs
// until its time-out must not let the results behind it pile up.
constexpr qsizetype kWindowPerJob = 16;

void writeTo(FILE *stream, const QByteArray &bytes)
{
    writeText(stream, bytes);
}

// Truncates an existing file and returns null on failure, which start() reports. Binary mode keeps
// Windows from turning the line feeds of the output into CRLF.
FILE *openForWriting(const QString &path)
{
#ifdef Q_OS_WIN
    return _wfopen(reinterpret_cast<const wchar_t *>(path.utf16()), L"wb");
#else
    return std::fopen(QFile::encodeName(path).constData(), "wb");
#endif
}

} // namespace

// Needs at least one job: without slots no input would be taken and the run would not end. The
// handlers below hold references to the slots, so m_slots must not be resized afterwards.
BatchRun::BatchRun(Options options, IdentifierFeed &feed)
    : m_options(std::move(options))
    , m_feed(feed)
    , m_slots(static_cast<std::size_t>(m_options.jobs))
    , m_writer(m_options.format)
{
    // A run is short: the system's proxy answer for an address holds for
    // all of it, so libproxy (or a proxy script) is asked once.
    m_client.router().setSystemLifetime(std::nullopt);
    // With a workbook m_out stays stdout and receives no bytes, since the writer gives none for
    // that format.
    if (m_options.format == OutputFormat::Xlsx)
        m_workbook = std::make_unique<BatchWorkbook>(m_options.outputPath);
    else if (!m_options.outputPath.isEmpty())
        m_out = openForWriting(m_options.outputPath);
    for (Slot &slot : m_slots) {
        slot.request = std::make_unique<TrackingRequest>(m_client);
        connect(slot.request.get(), &TrackingRequest::requestCompleted, this,
                [this, &slot](const HttpResponse &response) { onCompleted(slot, response); });
        connect(slot.request.get(), &TrackingRequest::requestError, this,
                [this, &slot](const QString &message) { onError(slot, message); });
    }
}

// The feed is stopped first, because the callback it was given captures this object.
BatchRun::~BatchRun()
{
    m_feed.stop();
    if (m_out && m_out != stdout)
        std::fclose(m_out);
}

// Call it with the event loop running or about to deliver it: QCoreApplication::exit() does
// nothing before exec().
void BatchRun::start()
{
    if (!m_out) {
        m_out = stdout;
        m_finished = true;
        // Looks for the reason afresh; the obstacle may be gone by now, hence the general message
        // as a fallback.
        writeTo(stderr, (outputFileProblem(m_options.outputPath, m_options.format)
                             .value_or(u"Не удалось открыть файл «%1» для записи."_s.arg(m_options.outputPath))
                         + u'\n').toUtf8());
        QCoreApplication::exit(2);
        return;
    }
    if (m_workbook && m_workbook->problem()) {
        m_finished = true;
        writeTo(stderr, (*m_workbook->problem() + u'\n').toUtf8());
        QCoreApplication::exit(2);
        return;
    }
    writeOut(m_writer.preamble());
    m_progress.start();
    // Queued, so fill() runs from this object's event loop, whichever thread the feed calls from.
    // The direct call after it picks up identifiers that are already there.
    m_feed.start([this] { QMetaObject::invokeMethod(this, &BatchRun::fill, Qt::QueuedConnection); });
    fill();
}

void BatchRun::fill()
{
    if (m_finished)
        return;
    // With 4 jobs the window is 64 checks, with 16 jobs 256. Once it is full nothing more is sent
    // until the oldest check is printed.
    const qsizetype window = std::max<qsizetype>(64, kWindowPerJob * m_options.jobs);
    for (Slot &slot : m_slots) {
        if (m_inputEnded || static_cast<qsizetype>(m_window.size()) >= window)
            break;
        if (slot.check >= 0)
            continue;
        // Until the first reply is in, the cookie it may set is unknown.
        if (m_done == 0 && m_running > 0)
            break;
        QString identifier;
        const IdentifierFeed::Take taken = m_feed.take(identifier);
        if (taken == IdentifierFeed::Take::Wait)
            break;
        // End and failure both stop the intake, but checks in flight still finish and print;
        // endIfDone() reports the failure afterwards.
        if (taken != IdentifierFeed::Take::Identifier) {
            m_inputEnded = true;
            if (taken == IdentifierFeed::Take::Failed)
                m_inputFailure = m_feed.failure();
            break;
        }
        launch(slot, std::move(identifier));
    }
    // Reached even when nothing was launched, so an empty input ends the run here.
    updateProgress();
    endIfDone();
}

void BatchRun::launch(Slot &slot, QString identifier)
{
    // Taken before the push: with 10 checks printed and 3 in the window, the new one is number 13
    // and sits at m_window[3].
    slot.check = m_windowStart + static_cast<qint64>(m_window.size());
    m_window.push_back(Check{identifier, std::nullopt});
    ++m_seen;
    ++m_running;
    // Calling onError() directly would go through settle() back into fill() while its loop is
    // still running. Until the queued call arrives the slot counts as busy.
    try {
        slot.request->get(queryUrl(m_options.serviceAddress, identifier));
    } catch (const TrackingError &e) {
        // Through the event loop, as the request's own failures arrive.
        QMetaObject::invokeMethod(this, [this, &slot, message = e.message()] { onError(slot, message); },
                                  Qt::QueuedConnection);
    }
}

void BatchRun::onCompleted(Slot &slot, const HttpResponse &response)
{
    CheckOutcome outcome;
    try {
        // Decoding comes before the status test, so an error reply with a readable body keeps its
        // values. If decoding throws, its message becomes the error, and a reply with status 200
        // is then a failed check with http_status 200.
        outcome.values = decodeReply(response);
        // Shown like any reply, yet not a found shipment.
        if (response.statusCode < 200 || response.statusCode > 299)
            outcome.error = u"HTTP "_s + statusText(response.statusCode, response.reasonPhrase);
    } catch (const TrackingError &e) {
        outcome.error = e.message();
    }
    if (!outcome.error.isEmpty())
        outcome.httpStatus = response.statusCode;
    settle(slot, std::move(outcome));
}

void BatchRun::onError(Slot &slot, const QString &message)
{
    CheckOutcome outcome;
    outcome.error = message;
    settle(slot, std::move(outcome));
}

void BatchRun::settle(Slot &slot, CheckOutcome outcome)
{
    // A failure queued by launch() can still arrive after an interrupt, and a slot that is already
    // idle has nothing to settle.
    if (m_finished || slot.check < 0)
        return;
    Check &check = m_window[static_cast<std::size_t>(slot.check - m_windowStart)];
    outcome.identifier = check.identifier;
    ++m_done;
    if (!outcome.error.isEmpty())
        ++m_failed;
    check.outcome = std::move(outcome);
    // The slot is freed and m_running lowered before fill(), which may reuse the slot or end the
    // run. Printing comes first to make room in the window.
    slot.check = -1;
    --m_running;
    printReady();
    fill();
}

void BatchRun::printReady()
{
    bool printed = false;
    // Stops at the first check without an outcome: if 6 and 7 are done but 5 is not, nothing
    // prints; when 5 settles, all three do.
    while (!m_window.empty() && m_window.front().outcome) {
        const CheckOutcome &outcome = *m_window.front().outcome;
        if (!printed)
            m_progress.clear();
        printed = true;
        if (m_workbook)
            m_workbook->add(outcome);
        else
            writeOut(m_writer.record(outcome));
        if (!outcome.error.isEmpty()) {
            // Results go out before the error line, so the two streams keep their order when they
            // share a terminal.
            std::fflush(m_out);
            writeTo(stderr, (terminalSafe(outcome.identifier + u": "_s + outcome.error) + u'\n').toUtf8());
        }
        m_window.pop_front();
        ++m_windowStart;
    }
    // A reader at the other end of a pipe sees each result as it is ready.
    if (printed)
        std::fflush(m_out);
}

void BatchRun::endIfDone()
{
    // With the input ended and nothing running, every check has been settled and printed, so the
    // window is empty.
    if (m_finished || !m_inputEnded || m_running > 0)
        return;
    m_finished = true;
    m_progress.finish();
    if (m_inputFailure) {
        // The result can be ignored: a failed write raises the status only to 1, and 2 is already
        // higher.
        finishOutput(2);
        writeTo(stderr, (terminalSafe(*m_inputFailure) + u'\n').toUtf8());
        QCoreApplication::exit(2);
        return;
    }
    QCoreApplication::exit(finishOutput(m_failed > 0 ? 1 : 0));
}

void BatchRun::interrupt(int exitStatus)
{
    if (m_finished)
        return;
    m_finished = true;
    m_feed.stop();
    for (Slot &slot : m_slots) {
        // Disconnected before the cancel, so no signal from it can reach settle(). Outcomes still
        // waiting behind an unfinished check are not printed.
        slot.request->disconnect(this);
        slot.request->cancel();
    }
    m_progress.finish();
    QCoreApplication::exit(finishOutput(exitStatus));
}

// An interrupted workbook is still written, with the rows done so far: the
// same prefix the other formats leave printed.
int BatchRun::finishOutput(int exitStatus)
{
    std::fflush(m_out);
    if (m_workbook) {
        if (const std::optional<QString> error = m_workbook->close()) {
            writeTo(stderr, (*error + u'\n').toUtf8());
            // Raises 0 to 1 but keeps a higher status, such as that of an interrupt.
            exitStatus = std::max(exitStatus, 1);
        }
    }
    return exitStatus;
}

void BatchRun::writeOut(const QByteArray &bytes)
{
    writeTo(m_out, bytes);
}

void BatchRun::updateProgress()
{
    // Once the input has ended cleanly, the number seen is the exact total. Before that, or after
    // an input failure, the total given up front is used, which may be unset.
    m_progress.setCounts(m_done, m_failed, m_seen, m_inputEnded && !m_inputFailure ? m_seen : m_options.total);
}
