// ornika-proxy-lookup: the desktop's proxy lookup (libproxy, and with it the
// proxy script it runs) in a process of its own, beside the two programs,
// which start it when they need the system's proxy for an address. A script
// that never returns, or a script host that never answers, then costs the
// program nothing once it ends this process at the lookup's limit.
//
// One address a line on standard input; for each, two lines on standard
// output, the first before the lookup (which may never end), so that a
// check that waits in vain can still name the script:
//   script <address of the proxy script, or nothing>
//   proxies <libproxy's answer, space-separated, best first>
// It ends when its input does, or with the program that started it.

#include "SystemProxyQuery.h"
#include "LibproxyQuery.h"

#include <QCoreApplication>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

void writeLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // A program killed outright cannot end its lookup: the lookup ends with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 0;
    QCoreApplication app(argc, argv); // gsettings runs through QProcess
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, stdin)) > 0) {
        const QUrl url = QUrl::fromEncoded(QByteArray(line, length).trimmed());
        writeLine("script " + systemProxyScript().toUtf8());
        writeLine("proxies " + libproxyProxies(url).join(' '));
    }
    // Past libproxy's and JavaScriptCore's teardown, which may meet the
    // script runner's threads.
    std::_Exit(0);
}
