#pragma once

#include "ProxyRoute.h"

#include <QUrl>

// The proxies the desktop's configuration names for url, best first: what a
// proxy script returns, the desktop's proxy, or a direct connection. Blocks
// for as long as the configuration takes (a proxy script may fetch a file
// and resolve names), so it runs on a lookup thread, never on the event
// loop's. libproxy on Linux; Qt's query (WinHTTP, macOS's settings) elsewhere.
ProxyRoutes systemProxyRoutes(const QUrl &url);

// The address of the proxy script the desktop's configuration names for url
// (http_proxy=pac+…, GNOME's autoconfig-url in automatic mode, Windows'
// auto-config URL), or an empty string. Quick, but may start gsettings.
QString systemProxyScript(const QUrl &url);
