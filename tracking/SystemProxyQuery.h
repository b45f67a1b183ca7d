#pragma once

#include "ProxyRouting.h"

#include <QUrl>

// The proxies the desktop's configuration names for url, best first: what a
// proxy script returns, the desktop's proxy, or a direct connection. Blocks
// for as long as the configuration takes (a proxy script may fetch a file
// and resolve names), so it runs on a lookup thread, never on the event
// loop's. libproxy on Linux; Qt's query (WinHTTP, macOS's settings) elsewhere.
ProxyRoutes systemProxyRoutes(const QUrl &url);
