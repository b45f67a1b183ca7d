#include "LibproxyQuery.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <proxy.h>

namespace {

// libproxy's module manager loads every module, unloads those it does not
// need at once and loads the proxy-script runner again later, mapping
// JavaScriptCore twice. Opened first by us and marked never to unload, each
// module is mapped once.
pxProxyFactory *newFactory()
{
    const QDir modules(QStringLiteral(ORNIKA_LIBPROXY_MODULE_DIR));
    for (const QString &name : modules.entryList({QStringLiteral("*.so")}, QDir::Files))
        dlopen(QFile::encodeName(modules.filePath(name)).constData(), RTLD_LAZY | RTLD_NODELETE);
    return px_proxy_factory_new();
}

} // namespace

QList<QByteArray> libproxyProxies(const QUrl &url)
{
    // One factory for the process's life: it keeps the proxy script it
    // fetched, so the program ends this process to have the script read
    // afresh. Never freed: freeing it unloads the script runner, whose
    // thread-exit destructors would then run into unmapped code.
    static pxProxyFactory *const factory = newFactory();
    QList<QByteArray> proxies;
    if (!factory)
        return proxies;
    char **answer = px_proxy_factory_get_proxies(factory, url.toEncoded().constData());
    for (char **p = answer; p && *p; ++p)
        proxies.append(QByteArray(*p));
    px_proxy_factory_free_proxies(answer);
    return proxies;
}
