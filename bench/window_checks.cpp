// The window through a long session: started the way the program starts it,
// then 1 000 checks against a loopback service, each a programmatic press
// of «Проверить» with the frame that follows painted. Reports resident
// memory after show and after the checks, the time per check, and which of
// the libraries a proxy lookup needs the window has mapped (none should be:
// ornika-proxy-lookup asks libproxy).
//
//   window_checks SERVICE-URL CHECKS ID...

#include "FirstFrame.h"
#include "Main.h"
#include "ProxyEnvironment.h"
#include "Stats.h"
#include "WindowSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Whether this process has a library of that name mapped.
bool mapped(QByteArrayView name)
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_checks SERVICE-URL CHECKS ID...\n");
        return 2;
    }
    scrubProxyEnvironment();
    const QString service = QString::fromLocal8Bit(argv[1]);
    const int checks = std::max(1, std::atoi(argv[2]));
    QStringList ids;
    for (int i = 3; i < argc; ++i)
        ids << QString::fromLocal8Bit(argv[i]);

    setUpWindowProcess(app);

    TfrmMain window(service);
    bool painted = false;
    new BenchFirstFrame::Watcher(&window, [&] { painted = true; });
    window.show();
    while (!painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double rssShown = BenchFirstFrame::residentKiB() / 1024.0;
    // A user reads the window before the first click: a second for what the
    // window starts after its first frame (the proxy question, libcurl).
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    auto *edit = window.findChild<QLineEdit *>(u"LblEditID"_s);
    if (!edit)
        qFatal("no identifier field");
    // Resident memory after 1, 10, 100, ... checks, to tell warm-up from growth.
    QList<std::pair<int, double>> along;
    QElapsedTimer clock;
    clock.start();
    QList<double> checkMs;
    for (int i = 0; i < checks; ++i) {
        const qint64 began = clock.nsecsElapsed();
        const QString &id = ids[i % ids.size()];
        edit->setText(id);
        window.BtnSendClick();
        while (window.isChecking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The frame showing the result.
        QCoreApplication::processEvents();
        if (window.resultTable().cell(1, 0) != id)
            qFatal("check %d of %s did not show it", i, qPrintable(id));
        checkMs.append(static_cast<double>(clock.nsecsElapsed() - began) / 1e6);
        if (const int done = i + 1; done == 1 || done == 10 || done == 100 || done == 1000 || done == 10'000)
            along.append({done, BenchFirstFrame::residentKiB() / 1024.0});
    }
    const double msPerCheck = static_cast<double>(clock.nsecsElapsed()) / 1e6 / checks;
    const double rssAfter = BenchFirstFrame::residentKiB() / 1024.0;
    QList<double> later = checkMs.mid(1);
    std::sort(later.begin(), later.end());
    const double laterMs = later.isEmpty() ? checkMs.first() : later[later.size() / 2];
    std::printf("{\"first_check_ms\":%.3f,\"later_check_median_ms\":%.3f,", checkMs.first(), laterMs);
    std::printf("\"rss_shown_mib\":%.2f,\"rss_after_mib\":%.2f,\"checks\":%d,\"ms_per_check\":%.4f,\"rss_along\":{",
                rssShown, rssAfter, checks, msPerCheck);
    for (qsizetype i = 0; i < along.size(); ++i)
        std::printf("%s\"%d\":%.2f", i ? "," : "", along[i].first, along[i].second);
    std::printf("},\"maps_libproxy\":%s,\"maps_javascriptcore\":%s,\"maps_qtnetwork\":%s}\n",
                mapped("/libproxy.so") ? "true" : "false", mapped("libjavascriptcoregtk") ? "true" : "false",
                mapped("libQt6Network") ? "true" : "false");
    return 0;
}
