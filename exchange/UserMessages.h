#pragma once

#include "ExchangeEngine.h"
#include "RouteMessages.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

struct ProxyRoute;

// Every sentence the HTTP client says to the user about a check, in one
// place; where requests go, and why the desktop's lookup gave no answer,
// are routing's to say (RouteMessages.h).

// One clear Russian sentence for the user. A failure that can only lie with
// the proxy names the proxy.
QString transferFailureMessage(const TransferFailure &failure, const ProxyRoute &route);

// When every route of a proxy script's list failed.
struct RouteAttempt
{
    QString route;  // "прокси-сервер a:1" or "напрямую"
    QString reason;
};
QString routeAttemptName(const ProxyRoute &route);
QString routeAttemptReason(const TransferFailure &failure, const ProxyRoute &route);
QString noRouteMessage(const QList<RouteAttempt> &attempts);

// What was going on when a request saw no progress for the stall limit.
struct Stall
{
    std::chrono::milliseconds limit{};
    bool waitingForRoute = false; // the system had not named a proxy yet
    QString script;               // the proxy script it was running, when known
    bool connected = false;       // a connection to the server or proxy stood
    bool requestSent = false;
    long connectCode = 0;         // the proxy's answer to CONNECT
    bool tunnel = false;          // https through a proxy
    bool replyStarted = false;
    qint64 received = 0;
    // The limit went by inside a call into libcurl, signing in to the proxy
    // with Kerberos when kerberos is set.
    bool heldInLibrary = false;
    bool kerberos = false;
    QStringList kerberosServers; // the configuration's KDCs, when it names them
};
QString stallMessage(const Stall &stall, const ProxyRoute &route, const QString &service);

// Signing in to the proxy with Kerberos found the Kerberos servers (KDCs)
// unreachable, or, with waited, waited that long on them in vain.
QString kerberosServerMessage(const ProxyRoute &route, const QStringList &servers,
                              std::optional<std::chrono::milliseconds> waited = std::nullopt);

QString deadlineMessage(std::chrono::milliseconds deadline);
QString bodyTooLargeMessage(qint64 limit);
QString unsupportedAddressMessage(const QUrl &url);
QString portOutOfRangeMessage(int port);
// config.ini's Host written as an address (a scheme, a port or a path in it).
QString proxyHostFormatMessage(const QString &host);
// config.ini's User or Pass (key) is longer than the file's values are read.
QString cutConfigValueMessage(const QString &key);
QString redirectLimitMessage(int limit);
QString badRedirectMessage();
QString insecureRedirectMessage();
QString libraryFailureMessage(const QString &what);
// The module that carries the exchange (ornika-exchange) could not be loaded.
QString exchangeModuleMessage(const QString &why);
QString clientGoneMessage();

// The proxy answered 407 to what the client could send. offered holds the
// ProxyAuth bits of the schemes it named, challenges the schemes' names as it
// wrote them, wanted the schemes the client signs in with when it has a user
// name, loggedOn those it signs in with as the logged-on user (whichever of
// them the proxy offered was tried and did not work).
QString proxyAuthenticationMessage(const ProxyRoute &route, unsigned long offered, unsigned long wanted,
                                   unsigned long loggedOn, const QStringList &challenges);
// The proxy answered 407 naming no scheme at all, and nothing was sent.
QString proxyNamesNoSchemeMessage(const ProxyRoute &route);

// Why the route's user name or password cannot reach the proxy byte for
// byte, if it cannot: libcurl refuses control characters (NUL among them) in
// them, and escapedNulDecoded says it would turn "%00" into NUL.
std::optional<QString> unsendableCredentialsMessage(const ProxyRoute &route, bool escapedNulDecoded);

// A reply that the proxy made itself (its error page), not the service.
QString proxyReplyMessage(const ProxyRoute &route, int status, const QByteArray &reason);

// What a reply that came through a proxy carries of the proxy's own.
struct ReplyMarks
{
    int status = 0;
    long connectCode = 0;   // the proxy's answer to CONNECT; 0 when none was sent
    bool tunnel = false;    // https: the reply came inside TLS with the service
    bool squidError = false; // squid's X-Squid-Error
    QByteArray proxyStatus; // RFC 9209 Proxy-Status, every field of it joined with ", "
};

// Whether the proxy made the reply itself. Only its marks tell: a refused
// CONNECT, a 407, squid's X-Squid-Error, a Proxy-Status naming an error.
// Anything else, error pages included, is the service's, passed on.
bool madeByProxy(const ReplyMarks &marks);

// A route of several whose connection did not stand within the stall limit.
QString notConnectedWithinReason(std::chrono::milliseconds limit);
// Why the exchange module could not be loaded (for exchangeModuleMessage):
// exchangeModuleMissingReason (RouteMessages.h), or this.
QString exchangeModuleOtherVersionReason(const QString &path);
