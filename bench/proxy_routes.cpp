// What an office proxy costs over a run of checks, in one process:
//
//   proxy_routes dead-first [checks]     a proxy script's list whose first
//       proxy drops every SYN (a listening socket with a full backlog) and
//       whose second works: the run's time, beside the same checks through
//       the live proxy alone.
//   proxy_routes pooled [checks] [rounds] [ornika-track]   checks one after
//       another through a proxy that closes each pooled connection at its
//       next request, beside one that keeps them, in turns: failures and the
//       ratio; in this process, or in one ornika-track process per run
//       (--jobs 1, the proxy from http_proxy) when its path is given.
//
// The proxies are loopback servers that answer as the service would; one
// JSON object a line, as Stats.h prints them.

#include "CheckRunner.h"
#include "IdleClosingServer.h"
#include "JsonReply.h"
#include "LoopbackHttpServer.h"
#include "ProcessSetup.h"
#include "ProxyEnvironment.h"
#include "QueryAddress.h"
#include "Stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kShipment = R"({"invoice":"A-1","status":"В пути"})"_ba;

void answerJson(const HttpRequest &, HttpResponder &out)
{
    out.send(200, "OK", kJson, kShipment);
}

// A port that takes no connection and answers no SYN: backlog 0, filled by
// two connections nobody accepts; the kernel then drops further SYNs.
class DroppingPort
{
public:
    DroppingPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int &filler : m_fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), length);
        }
    }
    ~DroppingPort()
    {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_fillers[2] = {-1, -1};
    quint16 m_port = 0;
};

ProxyRoute systemProxy(quint16 port)
{
    return *routeFromProxyUrl("127.0.0.1:" + QByteArray::number(port), ProxyRoute::SystemProxy);
}

// Checks one after another on one request object, as the window makes them;
// returns the seconds taken and counts the failures.
double runChecks(TrackingHttpClient &client, int checks, int &failures)
{
    TrackingRequest request(client);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < checks; ++i) {
        const RequestOutcome outcome = runRequest(request, queryUrl(u"http://www.ornika.ru", u"A%1"_s.arg(i)), 120'000);
        if (outcome.kind != RequestOutcome::Completed || outcome.response.statusCode != 200)
            ++failures;
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The same checks in one ornika-track process, the proxy named by http_proxy.
double runTrack(const QString &track, quint16 proxyPort, int checks, int &failures)
{
    QStringList arguments{u"--jobs"_s, u"1"_s, u"--service-url"_s, u"http://www.ornika.ru"_s};
    for (int i = 0; i < checks; ++i)
        arguments << u"A%1"_s.arg(i);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"http_proxy"_s, u"http://127.0.0.1:%1"_s.arg(proxyPort));
    QProcess process;
    process.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    process.start(track, arguments);
    loop.exec();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    failures += checks - static_cast<int>(process.readAllStandardOutput().count("Номер\t"));
    return seconds;
}

int deadFirst(int checks)
{
    LoopbackHttpServer live;
    if (!live.listen())
        return 1;
    live.setHandler(answerJson);
    DroppingPort dead;
    const ProxyRoutes script{systemProxy(dead.port()), systemProxy(live.port())};

    int failures = 0;
    TrackingHttpClient listed;
    listed.router().setSystemLookup([script](const QUrl &) { return script; });
    const double withDead = runChecks(listed, checks, failures);
    TrackingHttpClient alone;
    alone.router().setSystemLookup([&live](const QUrl &) { return ProxyRoutes{systemProxy(live.port())}; });
    const double liveAlone = runChecks(alone, checks, failures);
    BenchStats::print("dead first proxy, " + std::to_string(checks) + " checks", "s", {withDead});
    BenchStats::print("live proxy alone, " + std::to_string(checks) + " checks", "s", {liveAlone});
    std::printf("{\"name\":\"dead first proxy failures\",\"count\":%d}\n", failures);
    return failures == 0 ? 0 : 1;
}

int pooled(int checks, int rounds, const QString &track)
{
    LoopbackHttpServer keeping, dropping;
    if (!keeping.listen() || !dropping.listen())
        return 1;
    keeping.setHandler(answerJson);
    closeAtSecondRequest(dropping, answerJson);

    std::vector<double> kept, dropped, ratios;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        double times[2] = {};
        // Each goes first in turn.
        for (int k = 0; k < 2; ++k) {
            const bool drops = (k + r) % 2 == 0;
            const quint16 port = drops ? dropping.port() : keeping.port();
            if (!track.isEmpty()) {
                times[drops ? 1 : 0] = runTrack(track, port, checks, failures);
                continue;
            }
            TrackingHttpClient client;
            client.setProxySettings({u"127.0.0.1"_s, port, {}, {}, {}});
            times[drops ? 1 : 0] = runChecks(client, checks, failures);
        }
        kept.push_back(times[0]);
        dropped.push_back(times[1]);
        ratios.push_back(times[1] / times[0]);
    }
    BenchStats::print("proxy keeps connections, " + std::to_string(checks) + " checks", "s", kept);
    BenchStats::print("proxy drops pooled connections, " + std::to_string(checks) + " checks", "s", dropped);
    BenchStats::print("dropping / keeping", "ratio", ratios);
    std::printf("{\"name\":\"pooled failures\",\"count\":%d,\"checks\":%d}\n", failures, 2 * checks * rounds);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setUpProcess(app, u"proxy_routes"_s);
    scrubProxyEnvironment();
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    if (mode == u"dead-first"_s)
        return deadFirst(args.value(2, u"4"_s).toInt());
    if (mode == u"pooled"_s)
        return pooled(args.value(2, u"100"_s).toInt(), args.value(3, u"5"_s).toInt(), args.value(4));
    std::fprintf(stderr, "usage: proxy_routes dead-first [checks] | pooled [checks] [rounds] [ornika-track]\n");
    return 2;
}
