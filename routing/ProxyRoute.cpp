#include "ProxyRoute.h"

#include "PeerAddress.h"

#include <QHostAddress>

using namespace Qt::StringLiterals;

namespace {

QString withoutBrackets(QString host)
{
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return host;
}

} // namespace

ProxyRoute configRoute(const TProxySettings &settings)
{
    const QString host = withoutBrackets(settings.host.trimmed());
    ProxyRoute route;
    route.kind = ProxyRoute::ConfigProxy;
    // config.ini names an HTTP proxy only: the record's scheme stays empty.
    route.curlProxy = peerKey(u"http"_s, host, settings.port);
    route.name = hostPort(host, settings.port);
    // Credentials go with the proxy only when a user is named.
    if (!settings.userName.isEmpty()) {
        route.userName = settings.userName;
        route.password = settings.password;
    }
    return route;
}

std::optional<ProxyRoute> routeFromProxyUrl(const QByteArray &value, ProxyRoute::Kind kind)
{
    QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (!text.contains("://"))
        text.prepend("http://");
    const QUrl url = QUrl::fromEncoded(text);
    QByteArray scheme = url.scheme().toLower().toLatin1();
    // libproxy says socks:// for a SOCKS proxy of no stated version.
    if (scheme == "socks")
        scheme = "socks5h";
    static const QList<QByteArray> known = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (!url.isValid() || url.host().isEmpty() || !known.contains(scheme))
        return std::nullopt;
    const int port = url.port(defaultPort(QString::fromLatin1(scheme), PeerRole::Proxy));
    ProxyRoute route;
    route.kind = kind;
    route.curlProxy = peerKey(QString::fromLatin1(scheme), url.host(), port);
    route.name = hostPort(url.host(), port);
    route.userName = url.userName(QUrl::FullyDecoded);
    route.password = url.password(QUrl::FullyDecoded);
    return route;
}

bool exemptFromProxy(const QString &host, const QByteArray &noProxy)
{
    const QString name = withoutBrackets(host).toLower();
    QHostAddress address;
    const bool isAddress = address.setAddress(name);
    for (const QByteArray &item : noProxy.split(',')) {
        QString entry = QString::fromUtf8(item.trimmed()).toLower();
        if (entry == u"*"_s)
            return true;
        if (entry.isEmpty())
            continue;
        if (isAddress) {
            const qsizetype slash = entry.indexOf(u'/');
            const QString base = withoutBrackets(slash < 0 ? entry : entry.left(slash));
            QHostAddress range;
            if (!range.setAddress(base))
                continue;
            if (slash < 0) {
                if (range.isEqual(address))
                    return true;
                continue;
            }
            bool ok = false;
            const int bits = entry.mid(slash + 1).toInt(&ok);
            if (ok && address.isInSubnet(range, bits))
                return true;
            continue;
        }
        while (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (entry.endsWith(u'.'))
            entry.chop(1);
        if (name == entry || name.endsWith(u'.' + entry))
            return true;
    }
    return false;
}

std::optional<ProxyRoutes> routesFromVariables(const QUrl &url,
                                               const std::function<QByteArray(const char *)> &variable)
{
    struct Named
    {
        const char *name = nullptr;
        QByteArray value;
    };
    const auto first = [&](std::initializer_list<const char *> names) {
        for (const char *n : names) {
            QByteArray value = variable(n).trimmed();
            if (!value.isEmpty())
                return Named{n, value};
        }
        return Named{};
    };
    // curl reads http_proxy in lower case only: a CGI program gets the
    // client's "Proxy:" header as HTTP_PROXY.
    const Named http = first({"http_proxy"});
    const Named https = first({"https_proxy", "HTTPS_PROXY"});
    const Named all = first({"all_proxy", "ALL_PROXY"});
    const QByteArray noProxy = first({"no_proxy", "NO_PROXY"}).value;
    // HTTP_PROXY counts as set, so that the desktop lookup (whose libproxy
    // would read it) is not asked, and is then ignored, as curl does. A lone
    // no_proxy names no proxy: the desktop's still applies, minus its hosts.
    const bool namesProxy = !http.value.isEmpty() || !https.value.isEmpty() || !all.value.isEmpty()
        || !first({"HTTP_PROXY"}).value.isEmpty();
    if (http.value.startsWith("pac+"))
        return std::nullopt;
    if (exemptFromProxy(url.host(), noProxy))
        return ProxyRoutes{ProxyRoute{}};
    if (!namesProxy)
        return std::nullopt;
    Named chosen = url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 ? https : http;
    if (chosen.value.isEmpty())
        chosen = all;
    if (chosen.value.isEmpty())
        return ProxyRoutes{ProxyRoute{}};
    if (auto route = routeFromProxyUrl(chosen.value, ProxyRoute::SystemProxy))
        return ProxyRoutes{*route};
    ProxyRoute unusable;
    unusable.kind = ProxyRoute::SystemProxy;
    unusable.curlProxy = chosen.value;
    unusable.namedBy = QString::fromLatin1(chosen.name);
    const QUrl written = QUrl::fromEncoded(chosen.value);
    const qsizetype schemeEnd = chosen.value.indexOf("://");
    if (schemeEnd > 0 && written.isValid() && !written.host().isEmpty()) {
        unusable.unsupportedScheme = QString::fromLatin1(chosen.value.first(schemeEnd)).toLower();
        unusable.name = written.toDisplayString(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash);
        return ProxyRoutes{unusable};
    }
    // Not a proxy address libcurl could use; it says so when asked to.
    unusable.name = QString::fromUtf8(chosen.value);
    return ProxyRoutes{unusable};
}
