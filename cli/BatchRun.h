#pragma once

#include "BatchOutput.h"
#include "BatchWorkbook.h"
#include "IdentifierInput.h"
#include "Progress.h"
#include "TrackingHttpClient.h"

#include <QObject>
#include <QString>

#include <cstdio>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

// Checks the feed's identifiers with up to `jobs` requests in flight on one
// client, so cookies and kept-alive connections are shared, and prints each
// result as soon as it and every one before it are done. The first check runs
// alone, so that a session cookie its reply sets goes with all the others.
// Ends the event loop with the program's exit status.
class BatchRun final : public QObject
{
public:
    static constexpr int kMaxJobs = 16;

    struct Options
    {
        QString serviceAddress;
        int jobs = 4;
        OutputFormat format = OutputFormat::Rows;
        std::optional<qint64> total; // when the sources' length is known up front
        QString outputPath;          // empty: standard output; a workbook always has one
    };

    BatchRun(Options options, IdentifierFeed &feed);
    ~BatchRun() override;

    TrackingHttpClient &client() { return m_client; }

    void start();
    // Stops sending, abandons what is in flight and ends with this status;
    // what was printed stays as it is.
    void interrupt(int exitStatus);

private:
    struct Check
    {
        QString identifier;
        std::optional<CheckOutcome> outcome;
    };
    struct Slot
    {
        std::unique_ptr<TrackingRequest> request;
        qint64 check = -1; // index of the check it carries, -1 when idle
    };

    void fill();
    void launch(Slot &slot, QString identifier);
    void onCompleted(Slot &slot, const HttpResponse &response);
    void onError(Slot &slot, const QString &message);
    void settle(Slot &slot, CheckOutcome outcome);
    void printReady();
    void endIfDone();
    // Flushes or writes the output; the exit status, raised if that failed.
    int finishOutput(int exitStatus);
    void writeOut(const QByteArray &bytes);
    void updateProgress();

    Options m_options;
    IdentifierFeed &m_feed;
    TrackingHttpClient m_client;
    std::vector<Slot> m_slots;
    OutputWriter m_writer;
    std::unique_ptr<BatchWorkbook> m_workbook;
    FILE *m_out = stdout;
    ProgressLine m_progress;
    std::deque<Check> m_window; // from the first check not printed yet
    qint64 m_windowStart = 0;
    qint64 m_seen = 0;
    qint64 m_done = 0;
    qint64 m_failed = 0;
    int m_running = 0;
    std::optional<QString> m_inputFailure;
    bool m_inputEnded = false;
    bool m_finished = false;
};
