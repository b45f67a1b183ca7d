/*
 * Runs the sample service as a console program: it checks the options, loads the catalog, starts
 * listening and then stays in the event loop. Bad input or a busy port ends it with status 1 and a
 * message on stderr before the loop begins. On Unix, SIGTERM and SIGINT are passed through a
 * socket pair into the loop, so they end the program by a normal quit.
 */
#include "SampleService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#ifdef Q_OS_UNIX
#  include <QSocketNotifier>
#  include <csignal>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

#ifdef Q_OS_UNIX
// The signal handler writes to end 0 and the notifier reads end 1. Both must be set up before the
// handler is installed.
int g_signalPipe[2] = {-1, -1};

// A signal handler may call just a few system functions; write() is one of them, Qt's are not. So
// it only sends a byte, and the quit happens later in the event loop.
void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

// Scripts that "kill; wait" want exit status 0, not death by signal.
void quitOnTerminationSignals(QCoreApplication &app)
{
    // Without the pair no handlers are installed, and the signals keep their default action of
    // ending the process.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        // Switched off first so that further signals cannot activate it again while the
        // application is quitting.
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that a signal interrupts resume where the system supports it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
#endif

void printError(const QString &text)
{
    std::fprintf(stderr, "sample-service: %s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"sample-service"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Answers GET /tracking.php?id=... on 127.0.0.1 with sample shipments, "
        "directly or as an HTTP proxy for any host."_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(u"port"_s, u"Port to listen on (0: any free one)."_s,
                                        u"N"_s, u"0"_s);
    const QCommandLineOption dataOption(u"data"_s, u"Shipments JSON file to serve."_s, u"FILE"_s);
    const QCommandLineOption delayOption(u"delay-ms"_s, u"Wait this long before each answer (a round trip)."_s,
                                         u"MS"_s, u"0"_s);
    parser.addOption(portOption);
    parser.addOption(dataOption);
    parser.addOption(delayOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // toUInt() accepts values wider than a port. Without the upper bound, 65536 would become 0 in
    // the quint16 cast below and silently mean any free port.
    if (!portOk || port > 65535) {
        printError(u"invalid port: %1"_s.arg(parser.value(portOption)));
        return 1;
    }

    // An explicit file wins; then the copy beside the executable, which may be
    // edited for a demo; the embedded one only if that is missing.
    QString dataPath = parser.value(dataOption);
    if (dataPath.isEmpty()) {
        dataPath = QDir(QCoreApplication::applicationDirPath()).filePath(u"shipments.json"_s);
        if (!QFileInfo::exists(dataPath))
            dataPath = u":/sample-service/shipments.json"_s;
    }
    QString error;
    std::optional<ShipmentCatalog> catalog = loadShipmentCatalog(dataPath, &error);
    if (!catalog) {
        printError(error);
        return 1;
    }

    SampleService service(std::move(*catalog));
    service.setReplyDelay(parser.value(delayOption).toInt());
    if (!service.listen(quint16(port))) {
        printError(u"cannot listen on 127.0.0.1:%1"_s.arg(port));
        return 1;
    }
#ifdef Q_OS_UNIX
    quitOnTerminationSignals(app);
#endif

    // Built after listen() has succeeded, so with port 0 it names the port the system chose.
    const QByteArray line = "listening on " + service.origin().toUtf8() + '\n';
    std::fputs(line.constData(), stdout);
    // Output to a pipe or file is buffered, and exec() blocks from here on; without the flush, a
    // script waiting for this line might not see it until exit.
    std::fflush(stdout);

    return app.exec();
}
