#include "SystemProxyQuery.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#endif

#ifdef ORNIKA_HAVE_LIBPROXY
#include <QDir>

#include <dlfcn.h>
#include <proxy.h>
#else
#include <QNetworkProxyFactory>
#endif

namespace {

#ifndef _WIN32
// Whether XDG_CURRENT_DESKTOP or DESKTOP_SESSION names one of these desktops.
bool sessionIsOneOf(std::initializer_list<const char *> desktops)
{
    const QString session = qEnvironmentVariable("XDG_CURRENT_DESKTOP") + u':' + qEnvironmentVariable("DESKTOP_SESSION");
    return std::any_of(desktops.begin(), desktops.end(), [&session](const char *desktop) {
        return session.contains(QLatin1StringView(desktop), Qt::CaseInsensitive);
    });
}
#endif

#ifdef ORNIKA_HAVE_LIBPROXY
// Qt asks libproxy from one thread of its own and joins that thread at exit,
// so a proxy script that never returns would hold the exit too. Each lookup
// thread here has its own factory instead. It is never freed: freeing it
// unloads the proxy-script runner and JavaScriptCore with it, whose
// thread-exit destructors would then run into unmapped code.
//
// libproxy's module manager loads every module, unloads those it does not
// need at once and loads the proxy-script runner again later, mapping
// JavaScriptCore twice. Opened first by us and marked never to unload, each
// module is mapped once.
pxProxyFactory *newFactory()
{
    static const bool pinned = [] {
        const QDir modules(QStringLiteral(ORNIKA_LIBPROXY_MODULE_DIR));
        for (const QString &name : modules.entryList({QStringLiteral("*.so")}, QDir::Files))
            dlopen(QFile::encodeName(modules.filePath(name)).constData(), RTLD_LAZY | RTLD_NODELETE);
        return true;
    }();
    Q_UNUSED(pinned);
    return px_proxy_factory_new();
}

// libproxy reads what the desktop names through its modules alone: GNOME's
// settings in a GNOME or MATE session, KDE's with its KDE module, besides
// the proxy variables it reads itself. Where none has anything to read its
// answer is "direct", and asking it would only map its proxy-script runner,
// JavaScriptCore with ICU: about 10 ms of a process's start and 20 MiB.
// The test is wider than libproxy's own, never narrower: a session that
// only looks like GNOME's, an unknown module or any proxy variable (also
// those that curl and we ignore) still asks.
bool libproxyHasNothingToRead()
{
    static const bool knownModulesOnly = [] {
        if (!qEnvironmentVariableIsEmpty("PX_MODULE_PATH"))
            return false;
        const QDir modules(QStringLiteral(ORNIKA_LIBPROXY_MODULE_DIR));
        for (const QString &name : modules.entryList({QStringLiteral("*.so")}, QDir::Files)) {
            // The proxy-script runners and the network watchers read no settings.
            if (name != QStringLiteral("config_gnome3.so") && !name.startsWith(QStringLiteral("pacrunner_"))
                && !name.startsWith(QStringLiteral("network_")))
                return false;
        }
        return true;
    }();
    if (!knownModulesOnly)
        return false;
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                             "all_proxy", "ALL_PROXY", "GNOME_DESKTOP_SESSION_ID"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return false;
    }
    return !sessionIsOneOf({"gnome", "mate", "unity"});
}

ProxyRoutes askLibproxy(const QUrl &url)
{
    thread_local pxProxyFactory *factory = newFactory();
    ProxyRoutes routes;
    if (!factory)
        return routes;
    char **proxies = px_proxy_factory_get_proxies(factory, url.toEncoded().constData());
    for (char **p = proxies; p && *p; ++p) {
        const QByteArray value(*p);
        if (value.startsWith("direct://")) {
            routes.append(ProxyRoute{});
        } else if (auto route = routeFromProxyUrl(value, ProxyRoute::SystemProxy)) {
            routes.append(*route);
        }
    }
    px_proxy_factory_free_proxies(proxies);
    return routes;
}
#else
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
        if (auto route = routeFromProxyUrl(address.toEncoded(), ProxyRoute::SystemProxy))
            routes.append(*route);
    }
    return routes;
}
#endif

#ifndef _WIN32
// One GNOME setting as gsettings prints it ('auto', 'http://…'), unquoted.
QString gnomeSetting(const QString &key)
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return {};
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), key});
    if (!process.waitForFinished(2000) || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(500);
        return {};
    }
    QString value = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
        value = value.mid(1, value.size() - 2);
    return value;
}

// libproxy reads GNOME's settings in a GNOME session (its gsettings module).
bool inGnomeSession()
{
    return sessionIsOneOf({"gnome", "unity"});
}
#endif

} // namespace

QString systemProxyScript(const QUrl &url)
{
    Q_UNUSED(url);
    const QByteArray variable = qgetenv("http_proxy").trimmed();
    if (variable.startsWith("pac+"))
        return QString::fromUtf8(variable.sliced(4));
#ifdef _WIN32
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {};
    QString script;
    if (config.lpszAutoConfigUrl)
        script = QString::fromWCharArray(config.lpszAutoConfigUrl);
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
        if (text)
            GlobalFree(text);
    }
    return script;
#else
    if (!inGnomeSession() || gnomeSetting(QStringLiteral("mode")) != QStringLiteral("auto"))
        return {};
    return gnomeSetting(QStringLiteral("autoconfig-url"));
#endif
}

ProxyRoutes systemProxyRoutes(const QUrl &url)
{
#ifdef ORNIKA_HAVE_LIBPROXY
    ProxyRoutes routes = libproxyHasNothingToRead() ? ProxyRoutes{} : askLibproxy(url);
#else
    ProxyRoutes routes = askQt(url);
#endif
    if (routes.isEmpty())
        routes.append(ProxyRoute{});
    return routes;
}
