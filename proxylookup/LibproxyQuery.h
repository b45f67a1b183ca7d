#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

// The proxies libproxy names for url, best first, as it writes them
// ("direct://", "http://host:port", "socks://…"). Blocks for as long as the
// desktop's configuration takes: a proxy script is fetched and run here, and
// one that never returns never lets this return. Only ornika-proxy-lookup
// calls it, so that the programs never map libproxy's script runner
// (JavaScriptCore) and a stuck script can be ended with the process.
QList<QByteArray> libproxyProxies(const QUrl &url);
