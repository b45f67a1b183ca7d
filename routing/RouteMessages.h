#pragma once

#include <QString>

#include <optional>

struct ProxyRoute;

// The sentences about where requests go and about the desktop's proxy
// lookup; every other sentence of a check is in UserMessages.h.

// Where requests go, in a sentence (the status bar's tooltip): through the
// route's proxy, or directly.
QString routeDescription(const ProxyRoute &route);
// The desktop's configuration has not said yet where requests go.
QString routesNotKnownYetMessage();
// A proxy script's answer was "direct", which libproxy also gives for a
// script that failed.
QString scriptAnsweredDirectMessage(const QString &script);
// Said after a direct connection failed when a proxy script chose it: the
// script's DIRECT, its failure, or a proxy that libproxy did not pass on.
QString scriptChoseDirectNote(const QString &script);

// Why the route's proxy cannot be tried at all, if it cannot: a scheme
// libcurl is never handed (ftp://…), or an https:// proxy where libcurl
// does not speak TLS to proxies (tlsToProxies false).
std::optional<QString> unusableProxyMessage(const ProxyRoute &route, bool tlsToProxies);

// A program file beside the programs is not there: the exchange module
// (for exchangeModuleMessage) or the lookup helper (for proxyLookupMessage).
QString exchangeModuleMissingReason(const QString &path);
// The desktop's proxy lookup (ornika-proxy-lookup, beside the programs)
// gave no answer: why is one of the reasons below or exchangeModuleMissingReason.
QString proxyLookupMessage(const QString &why);
QString lookupProgramFailedReason(const QString &path, const QString &error);
QString lookupProgramEndedReason(const QString &path);
