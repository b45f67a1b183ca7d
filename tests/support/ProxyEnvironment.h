#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

// The variables through which a proxy of the host would reach a test: Qt's
// system proxy lookup and libcurl both read them. Tests and benchmarks talk
// to servers on 127.0.0.1 only, so they drop every one of them.
inline constexpr const char *kProxyVariables[] = {
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
    "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY",
};

// For this process; call it before the first request.
inline void scrubProxyEnvironment()
{
    for (const char *name : kProxyVariables)
        qunsetenv(name);
}

// For a child process.
inline void scrubProxyEnvironment(QProcessEnvironment &environment)
{
    for (const char *name : kProxyVariables)
        environment.remove(QString::fromLatin1(name));
}
