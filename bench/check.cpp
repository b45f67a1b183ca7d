// One check in-process against a loopback server with keep-alive: through
// our client (TrackingRequest, then decodeReply), through a bare libcurl
// easy handle doing the same GET (curl_easy_perform, body into a buffer),
// and through a bare QNetworkAccessManager::get of the same URL that only
// reads the body.
// The server runs in its own thread, as a real service is another party.
// Rounds rotate the order, so drift hits all sides; ratios are per round.
//
// A third side is the bare manager asking the system's proxy configuration
// for each request, as our client does: Qt's default skips that question
// for loopback addresses only, so for the real service's address the bare
// manager pays it too.
//
//   check [checks-per-round] [rounds] [ours|bare-curl|bare|bare-system-proxy]
//
// With a third argument only that side runs, for profiling it alone.

#include "LoopbackHttpServer.h"
#include "ProcessSetup.h"
#include "ProxyEnvironment.h"
#include "Replies.h"
#include "Stats.h"
#include "TrackingHttpClient.h"
#include "TrackingReply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QThread>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

using Check = std::function<void(std::function<void()>)>;

// The system's proxy configuration for every request, loopback or not.
class SystemProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

// Runs `count` checks back to back; each starts when the previous ended.
// Returns microseconds per check.
double timeChecks(int count, const Check &oneCheck)
{
    QEventLoop loop;
    int done = 0;
    std::function<void()> next;
    next = [&] {
        if (++done == count) {
            loop.quit();
            return;
        }
        oneCheck(next);
    };
    QElapsedTimer clock;
    clock.start();
    oneCheck(next);
    loop.exec();
    return static_cast<double>(clock.nsecsElapsed()) / 1000.0 / count;
}

struct Side
{
    const char *name;
    Check check;
    std::vector<double> us;
};

// Rounds rotate which side goes first; ratios to the bare manager are per round.
void runAll(int perRound, int rounds, std::vector<Side> &sides)
{
    // Warm-up: connections open, code and allocator warm.
    for (Side &side : sides)
        timeChecks(perRound, side.check);
    std::vector<std::vector<double>> ratios(sides.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side &side = sides[(k + static_cast<std::size_t>(r)) % sides.size()];
            side.us.push_back(timeChecks(perRound, side.check));
        }
        for (std::size_t i = 0; i < sides.size(); ++i)
            ratios[i].push_back(sides[0].us.back() / sides[i].us.back());
    }
    for (std::size_t i = 0; i < sides.size(); ++i) {
        BenchStats::print(std::string("check/") + sides[i].name, "us", sides[i].us);
        if (i > 0)
            BenchStats::print(std::string("check-ratio/ours/") + sides[i].name, "x", ratios[i]);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setUpProcess(app, u"bench_check"_s);
    scrubProxyEnvironment();
    const int perRound = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();

    QThread serverThread;
    serverThread.start();
    QObject inThread;
    inThread.moveToThread(&serverThread);
    LoopbackHttpServer *server = nullptr;
    const QByteArray body = BenchReplies::typical();
    QMetaObject::invokeMethod(&inThread, [&] {
        server = new LoopbackHttpServer;
        server->setRecording(false);
        server->setHandler([body](const HttpRequest &, HttpResponder &responder) {
            responder.send(200, "OK"_ba, {{"Content-Type"_ba, BenchReplies::kContentType}}, body);
        });
        if (!server->listen())
            qFatal("cannot listen on 127.0.0.1");
    }, Qt::BlockingQueuedConnection);
    const QUrl url(server->origin() + u"/tracking.php?id=RA123456789RU"_s);

    TrackingHttpClient client;
    TrackingRequest request(client);
    std::function<void()> afterOurs;
    QObject::connect(&request, &TrackingRequest::requestCompleted, [&](const HttpResponse &response) {
        if (decodeReply(response)[0].isEmpty())
            qFatal("reply decoded to nothing");
        afterOurs();
    });
    QObject::connect(&request, &TrackingRequest::requestError, [](const QString &message) {
        qFatal("check failed: %s", qPrintable(message));
    });
    const Check ours = [&](std::function<void()> then) {
        afterOurs = std::move(then);
        request.get(url);
    };

    const auto bareGet = [&url](QNetworkAccessManager &manager) {
        return [&manager, &url](std::function<void()> then) {
            QNetworkReply *reply = manager.get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, [reply, then = std::move(then)] {
                if (reply->readAll().isEmpty())
                    qFatal("empty reply");
                reply->deleteLater();
                then();
            });
        };
    };
    // The same GET on one easy handle, so its connection is kept alive too.
    CURL *easy = curl_easy_init();
    QByteArray bareBody;
    const QByteArray encodedUrl = url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, encodedUrl.constData());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bareBody);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char *data, size_t size, size_t count, void *userp) {
        static_cast<QByteArray *>(userp)->append(data, static_cast<qsizetype>(size * count));
        return size * count;
    });
    const Check bareCurl = [&](std::function<void()> then) {
        bareBody.clear();
        if (curl_easy_perform(easy) != CURLE_OK || bareBody.isEmpty())
            qFatal("bare libcurl GET failed");
        // Through the event loop, as our client's completion comes.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(then), Qt::QueuedConnection);
    };

    QNetworkAccessManager manager;
    QNetworkAccessManager askingManager;
    // Owned by askingManager.
    askingManager.setProxyFactory(new SystemProxyFactory);

    std::vector<Side> sides{{"ours", ours, {}}, {"bare-curl", bareCurl, {}}, {"bare", bareGet(manager), {}},
                            {"bare-system-proxy", bareGet(askingManager), {}}};

    if (!only.isEmpty()) {
        const auto side = std::find_if(sides.begin(), sides.end(), [&](const Side &s) { return only == s.name; });
        if (side == sides.end())
            qFatal("no side %s", only.constData());
        std::vector<double> us;
        for (int r = 0; r < rounds; ++r)
            us.push_back(timeChecks(perRound, side->check));
        BenchStats::print("check/" + only.toStdString(), "us", us);
    } else {
        runAll(perRound, rounds, sides);
    }

    curl_easy_cleanup(easy);
    QMetaObject::invokeMethod(&inThread, [&] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
