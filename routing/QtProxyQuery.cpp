/*
 * Turns Qt's answer about the system proxy for an address into this program's routes, in the order
 * Qt gives them. Proxies pass through routeFromProxyUrl as encoded URLs, and a list left empty is
 * replaced by one default route.
 */
#include "SystemProxyQuery.h"

#include <QNetworkProxyFactory>

namespace {

ProxyRoutes askQt(const QUrl &url)
{
    ProxyRoutes routes;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : proxies) {
        QByteArray scheme;
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            routes.append(ProxyRoute{});
            continue;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            scheme = "http";
            break;
        case QNetworkProxy::Socks5Proxy:
            // With the "h" form the proxy resolves host names, not this machine.
            scheme = "socks5h";
            break;
        default:
            continue;
        }
        QUrl address;
        address.setScheme(QString::fromLatin1(scheme));
        address.setHost(proxy.hostName());
        address.setPort(proxy.port());
        address.setUserName(proxy.user());
        address.setPassword(proxy.password());
        // Encoding keeps credentials from breaking the URL: the password "p@ss" travels as
        // "p%40ss".
        if (auto route = routeFromProxyUrl(address.toEncoded(), ProxyRoute::SystemProxy))
            routes.append(*route);
    }
    return routes;
}

} // namespace

ProxyRoutes systemProxyRoutes(const QUrl &url)
{
    ProxyRoutes routes = askQt(url);
    if (routes.isEmpty())
        routes.append(ProxyRoute{});
    return routes;
}
