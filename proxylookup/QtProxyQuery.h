#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

// The proxies Qt's system query names for url, best first, written as
// libproxy writes them ("direct://", "http://host:port", "socks5h://…"):
// WinHTTP on Windows, the Internet settings' proxy, bypass list and proxy
// script (auto-detected or at the auto-config URL). Blocks for as long as
// the system takes: WinHTTP fetches and runs a proxy script here, and one
// that never returns never lets this return. Only ornika-proxy-lookup calls
// it, so the script runs in a process that the programs can end.
QList<QByteArray> qtSystemProxies(const QUrl &url);
