// A long session: 10 000 checks in one process against loopback servers that
// misbehave in every known way, mixed with good replies. Reports the rate,
// the failures by kind and resident memory along the way.
//
//   soak [checks]

#include "MisbehavingService.h"
#include "ProcessSetup.h"
#include "ProxyEnvironment.h"
#include "TrackingError.h"
#include "TrackingHttpClient.h"
#include "TrackingReply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// Takes the second field of statm, the resident pages, at 4096 bytes each: 2560 pages give 10 MiB.
// Returns -1 if the file can't be read.
double residentMiB()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1024.0 * 1024.0) : -1;
}

// Mostly good replies; every misbehaviour recurs, the slow ones rarely.
Misbehaviour pick(int i)
{
    // The order of these tests matters, since the rarer numbers also match later ones: 500 and 700
    // would otherwise give LargeReply, 250 DeepNesting and 375 one of the quick kinds.
    if (i % 1000 == 500)
        return Misbehaviour::Silent;
    if (i % 1000 == 700)
        return Misbehaviour::Trickle;
    if (i % 500 == 250)
        return Misbehaviour::EndlessBody;
    if (i % 500 == 375)
        return Misbehaviour::OversizedBody;
    if (i % 200 == 100)
        return Misbehaviour::LargeReply;
    if (i % 100 == 50)
        return Misbehaviour::DeepNesting;
    static constexpr Misbehaviour quick[] = {
        Misbehaviour::ShortBody, Misbehaviour::ResetMidBody, Misbehaviour::NotHttp, Misbehaviour::RedirectLoop,
        Misbehaviour::RedirectToRefusedPort, Misbehaviour::HttpsToHttp, Misbehaviour::MalformedChunked,
        Misbehaviour::InvalidUtf8, Misbehaviour::UnknownCharset, Misbehaviour::ProxyWrongCredentials,
        Misbehaviour::ProxyCloses,
    };
    // Dividing by 4 steps through the list one entry at a time: 3 gives ShortBody, 7 ResetMidBody,
    // and 47 wraps round to ShortBody.
    if (i % 4 == 3)
        return quick[(i / 4) % std::size(quick)];
    return Misbehaviour::Good;
}

// Keeps one check in flight on a single request object. next() starts it, a completion or error
// signal counts it under m_current, and advance() queues the next one until m_total is reached.
class Soak final : public QObject
{
public:
    explicit Soak(int total)
        : m_total(total)
        , m_service(QStringLiteral(ORNIKA_TEST_SUPPORT_DIR))
    {
        m_service.tune(m_client);
        connect(&m_request, &TrackingRequest::requestCompleted, this, [this](const HttpResponse &response) {
            // A finished transfer counts as shown only if its reply also decodes. The exception
            // has to be caught here, as it must not pass through Qt's signal delivery.
            try {
                decodeReply(response);
                ++m_succeeded[m_current];
            } catch (const TrackingError &) {
                ++m_failed[m_current];
            }
            advance();
        });
        connect(&m_request, &TrackingRequest::requestError, this, [this](const QString &) {
            ++m_failed[m_current];
            advance();
        });
        m_rssStart = residentMiB();
        m_clock.start();
    }

    void next()
    {
        // Set before the request starts, because both handlers count under it.
        m_current = pick(m_done);
        m_request.get(m_service.prepare(m_client, m_current));
    }

private:
    void advance()
    {
        ++m_done;
        // The first 1000 checks are the warm-up; report() measures growth from this reading.
        if (m_done == 1000)
            m_rss1000 = residentMiB();
        if (m_done == m_total) {
            report();
            QCoreApplication::quit();
            return;
        }
        // Queued rather than called, so the signal handler returns before the request is used
        // again and the stack doesn't deepen with each check.
        QMetaObject::invokeMethod(this, &Soak::next, Qt::QueuedConnection);
    }

    void report()
    {
        const double seconds = m_clock.elapsed() / 1000.0;
        const double rssEnd = residentMiB();
        std::printf("checks            %d in %.1f s: %.0f checks/s\n", m_done, seconds, m_done / seconds);
        std::printf("%-26s %8s %8s\n", "kind", "shown", "failed");
        for (Misbehaviour m : kAllMisbehaviours) {
            // Indexing adds a zero for a kind not yet counted, so kinds that never came up are
            // left out.
            if (m_succeeded[m] + m_failed[m] > 0)
                std::printf("%-26s %8d %8d\n", misbehaviourName(m), m_succeeded[m], m_failed[m]);
        }
        std::printf("resident memory   start %.1f MiB, after 1000 %.1f MiB, after %d %.1f MiB\n", m_rssStart,
                    m_rss1000, m_done, rssEnd);
        std::printf("growth after warm-up: %.2f MiB\n", rssEnd - m_rss1000);
    }

    int m_total;
    int m_done = 0;
    MisbehavingService m_service;
    // Declared before m_request, which is built from it and destroyed first.
    TrackingHttpClient m_client;
    TrackingRequest m_request{m_client};
    Misbehaviour m_current = Misbehaviour::Good;
    std::map<Misbehaviour, int> m_succeeded;
    std::map<Misbehaviour, int> m_failed;
    QElapsedTimer m_clock;
    double m_rssStart = 0;
    double m_rss1000 = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setUpProcess(app, u"soak"_s);
    scrubProxyEnvironment();
    const int total = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;
    Soak soak(total);
    // Queued so that the first check starts inside exec(), where quit() takes effect.
    QMetaObject::invokeMethod(&soak, &Soak::next, Qt::QueuedConnection);
    return QCoreApplication::exec();
}
