/*
 * Turns a signal-driven request into a blocking call: it connects the three endings to a local
 * event loop, starts the request and waits until one of them fires or the time is up, which leaves
 * the outcome at StillRunning.
 */
#pragma once

#include "TrackingHttpClient.h"

#include <QEventLoop>
#include <QTimer>

// Runs one request to its end and says how it ended.
struct RequestOutcome
{
    enum Kind { Completed, Error, Cancelled, StillRunning } kind = StillRunning;
    HttpResponse response;
    QString message;
};

inline RequestOutcome runRequest(TrackingRequest &request, const QUrl &url, int waitMs = 20'000,
                                 const std::function<void()> &whileRunning = {})
{
    RequestOutcome outcome;
    QEventLoop loop;
    const auto c1 = QObject::connect(&request, &TrackingRequest::requestCompleted, &loop, [&](const HttpResponse &r) {
        outcome.kind = RequestOutcome::Completed;
        outcome.response = r;
        loop.quit();
    });
    const auto c2 = QObject::connect(&request, &TrackingRequest::requestError, &loop, [&](const QString &m) {
        outcome.kind = RequestOutcome::Error;
        outcome.message = m;
        loop.quit();
    });
    const auto c3 = QObject::connect(&request, &TrackingRequest::requestCancelled, &loop, [&] {
        outcome.kind = RequestOutcome::Cancelled;
        loop.quit();
    });
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    request.get(url);
    if (whileRunning)
        whileRunning();
    // The request may already have ended inside get or whileRunning. That quit came before exec
    // and is lost, so exec would wait for the timer.
    if (outcome.kind == RequestOutcome::StillRunning)
        loop.exec();
    // The lambdas refer to locals of this call, and the caller's request may outlive it.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    return outcome;
}

inline RequestOutcome runRequest(TrackingHttpClient &client, const QUrl &url, int waitMs = 20'000)
{
    TrackingRequest request(client);
    return runRequest(request, url, waitMs);
}
