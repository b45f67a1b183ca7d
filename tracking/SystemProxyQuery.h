#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QUrl>

// The proxies the system configuration names for the address, best first:
// what a proxy script returns, the desktop's or http_proxy's proxy, or
// NoProxy. QNetworkProxyFactory::systemProxyForQuery underneath, made safe
// to call in a process that must exit cleanly (see the .cpp).
QList<QNetworkProxy> systemProxyFor(const QUrl &url);
