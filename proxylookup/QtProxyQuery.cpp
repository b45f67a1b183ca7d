/*
 * Asks Qt for the system's proxies for one URL and writes each as an address, in Qt's order; types
 * with no case here are dropped, so the list can be empty.
 */
#include "QtProxyQuery.h"

#include <QNetworkProxyFactory>

QList<QByteArray> qtSystemProxies(const QUrl &url)
{
    QList<QByteArray> proxies;
    for (const QNetworkProxy &proxy : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))) {
        QByteArray scheme;
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            proxies.append("direct://");
            continue;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            scheme = "http";
            break;
        case QNetworkProxy::Socks5Proxy:
            scheme = "socks5h";
            break;
        default:
            continue;
        }
        // QUrl percent-encodes the credentials: main.cpp joins the addresses with spaces, so a
        // password "a b" must go out as "a%20b".
        QUrl address;
        address.setScheme(QString::fromLatin1(scheme));
        address.setHost(proxy.hostName());
        address.setPort(proxy.port());
        address.setUserName(proxy.user());
        address.setPassword(proxy.password());
        proxies.append(address.toEncoded());
    }
    return proxies;
}
