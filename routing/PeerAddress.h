#pragma once

// How a peer (the service, or a proxy) is written, for both sides of the
// exchange: the client and ornika-exchange, which links nothing of ours,
// so header only.

#include <QByteArray>
#include <QString>
#include <QUrl>

// Whom an address names: libcurl leaves a different port to the scheme for each.
enum class PeerRole { Service, Proxy };

// The port libcurl connects to when an address names none: 443 for https,
// else 80 for a service and 1080 for a proxy (SOCKS's port, which libcurl
// also takes for an http:// proxy).
inline int defaultPort(const QString &scheme, PeerRole role)
{
    if (scheme.compare(QLatin1StringView("https"), Qt::CaseInsensitive) == 0)
        return 443;
    return role == PeerRole::Service ? 80 : 1080;
}

// An IPv6 address in brackets, as in a URL's authority.
inline QString bracketedHost(const QString &host)
{
    return host.contains(u':') && !host.startsWith(u'[') ? u'[' + host + u']' : host;
}

// "host:port" as the user reads it.
inline QString hostPort(const QString &host, int port)
{
    return bracketedHost(host) + u':' + QString::number(port);
}

// One peer as "scheme://host:port", libcurl's way of naming a proxy and the
// key a peer is known by: the scheme in lower case, the host in its ASCII
// form (an IPv6 address in brackets) and the port always written.
inline QByteArray peerKey(const QString &scheme, const QString &host, int port)
{
    QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty())
        ace = host.toUtf8().toLower();
    if (ace.contains(':') && !ace.startsWith('['))
        ace = '[' + ace + ']';
    return scheme.toLower().toLatin1() + "://" + ace + ':' + QByteArray::number(port);
}

inline QByteArray peerKey(const QUrl &url, PeerRole role)
{
    return peerKey(url.scheme(), url.host(), url.port(defaultPort(url.scheme(), role)));
}
