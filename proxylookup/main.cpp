// ornika-proxy-lookup: the desktop's proxy lookup (libproxy on Linux, Qt's
// system query on WinHTTP on Windows, and with either the proxy script it
// runs) in a process of its own, beside the two programs, which start it
// when they need the system's proxy for an address. A script that never
// returns, or a script host that never answers, then costs the program
// nothing once it ends this process at the lookup's limit.
//
// One address a line on standard input; for each, two lines on standard
// output, the first before the lookup (which may never end), so that a
// check that waits in vain can still name the script:
//   script <address of the proxy script, or nothing>
//   proxies <the proxies, space-separated, best first, as libproxy writes them>
// It ends when its input does, or with the program that started it.

#include "SystemProxyQuery.h"

#ifdef ORNIKA_LOOKUP_LIBPROXY
#include "LibproxyQuery.h"
#include <QCoreApplication>
#else
#include "QtProxyQuery.h"
#endif

#include <QByteArray>
#include <QUrl>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void writeLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QList<QByteArray> proxiesFor(const QUrl &url)
{
#ifdef ORNIKA_LOOKUP_LIBPROXY
    return libproxyProxies(url);
#else
    return qtSystemProxies(url);
#endif
}

// The addresses read so far. Read on a thread of their own, so that the
// end of the input ends the process even while a lookup is stuck: a program
// killed outright closes its end of the pipe, and Windows has no signal for
// a parent's death.
class Input
{
public:
    Input()
    {
        std::thread([this] { read(); }).detach();
    }

    QByteArray next()
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait(lock, [this] { return !m_lines.empty(); });
        QByteArray line = std::move(m_lines.front());
        m_lines.pop_front();
        return line;
    }

private:
    void read()
    {
        QByteArray line;
        int c = 0;
        while ((c = std::getchar()) != EOF) {
            if (c != '\n') {
                line.append(char(c));
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::exchange(line, {}));
            m_arrived.notify_one();
        }
        // Past libproxy's and JavaScriptCore's teardown, which may meet the
        // script runner's threads, and past a lookup that may never end.
        std::_Exit(0);
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<QByteArray> m_lines;
};

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_LINUX
    // A program killed outright cannot end its lookup: the lookup ends with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 0;
#endif
#ifdef ORNIKA_LOOKUP_LIBPROXY
    QCoreApplication app(argc, argv); // gsettings runs through QProcess
#else
    // Qt's query on Windows needs no application object, nor its start-up.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
#endif
#ifdef Q_OS_WIN
    // Lines end in LF alone, as the programs read them.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    Input input;
    for (;;) {
        const QUrl url = QUrl::fromEncoded(input.next().trimmed());
        writeLine("script " + systemProxyScript().toUtf8());
        writeLine("proxies " + proxiesFor(url).join(' '));
    }
}
