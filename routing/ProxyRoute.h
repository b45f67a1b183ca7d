#pragma once

#include "ProxySettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The ways to the service, and the proxy variables read as curl reads them:
// pure functions of their input, no state and no threads (ProxyRouter has
// those).

// One way to the service: directly, or through one proxy.
struct ProxyRoute
{
    enum Kind { Direct, ConfigProxy, SystemProxy } kind = Direct;
    QByteArray curlProxy; // handed to libcurl as it stands; empty means direct
    QString name;         // host:port as the user reads it
    QString userName;     // offered only once the proxy asks for them (407)
    QString password;
    // A proxy written with a scheme libcurl is never handed (ftp://…): the
    // scheme, and the variable that named the proxy. Such a route is not
    // tried; the check fails naming both.
    QString unsupportedScheme;
    QString namedBy;

    friend bool operator==(const ProxyRoute &, const ProxyRoute &) = default;
};

// Whether the route's proxy is spoken to over TLS (an https:// proxy).
inline bool proxyOverTls(const ProxyRoute &route)
{
    return route.curlProxy.startsWith("https://");
}

// The variable naming a file of certificate authorities (PEM) that an
// https:// proxy's certificate is checked against instead of the system's
// store. The service's certificate is always checked against the system's.
inline constexpr char kProxyCaVariable[] = "ORNIKA_PROXY_CA";

// The ways to try, best first: a proxy script may name several proxies and
// end with DIRECT. Never empty.
using ProxyRoutes = QList<ProxyRoute>;

// The proxy named in config.ini. An IPv6 address may be written with or
// without its brackets.
ProxyRoute configRoute(const TProxySettings &settings);

// Reads a proxy variable's value as curl does: no scheme means http://, no
// port means 1080 (443 for https://), user:password@ gives the credentials.
// std::nullopt for a scheme libcurl is not handed (anything but http,
// https, socks4, socks4a, socks5 and socks5h; socks means socks5h).
std::optional<ProxyRoute> routeFromProxyUrl(const QByteArray &value, ProxyRoute::Kind kind);

// The system's proxies for url read from http_proxy, https_proxy/HTTPS_PROXY,
// all_proxy/ALL_PROXY and no_proxy/NO_PROXY with curl's meaning; std::nullopt
// when the desktop's configuration decides: no variable names a proxy (a
// lone no_proxy only sends the hosts it covers direct), or http_proxy names
// a proxy script (pac+http://…), which is the desktop lookup's to run.
std::optional<ProxyRoutes> routesFromVariables(const QUrl &url,
                                               const std::function<QByteArray(const char *)> &variable);

// Whether the router reads the proxy variables above. Not on Windows: there
// the proxy is the one Windows is set to (by hand, or by the domain's group
// policy), and a variable's name has no case, so curl's rule for HTTP_PROXY
// could not hold.
#ifdef Q_OS_WIN
inline constexpr bool kReadsProxyVariables = false;
#else
inline constexpr bool kReadsProxyVariables = true;
#endif

// Whether no_proxy (curl's syntax: names and domains, IP addresses, CIDR
// ranges, "*") exempts host from every proxy.
bool exemptFromProxy(const QString &host, const QByteArray &noProxy);
