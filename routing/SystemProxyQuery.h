#pragma once

#include "ProxyRoute.h"

#include <QUrl>

// The address of the proxy script the desktop's configuration names
// (http_proxy=pac+…, GNOME's autoconfig-url in automatic mode, Windows'
// auto-config URL), the same for every address, or an empty string. Quick,
// but may start gsettings.
QString systemProxyScript();

// Whether the desktop's lookup has nothing to read here, so that its answer
// would be "direct" (libproxy outside a desktop that names a proxy). Asking
// it would only start ornika-proxy-lookup and map the proxy-script runner.
bool systemLookupHasNothingToRead();

// The proxies the system's configuration names for url, best first: what a
// proxy script returns, the system's proxy, or a direct connection. Blocks
// for as long as the configuration takes (a proxy script may fetch a file
// and resolve names), so it runs on a lookup thread, never on the event
// loop's. Qt's query: WinHTTP on Windows. On Linux ornika-proxy-lookup asks
// libproxy, in a process of its own, and this is not built.
ProxyRoutes systemProxyRoutes(const QUrl &url);
