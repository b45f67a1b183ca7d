#include "SystemProxyQuery.h"

#include <QNetworkProxyFactory>

#include <atomic>

#if defined(Q_OS_LINUX) && defined(__GLIBC__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace {

#if defined(Q_OS_LINUX) && defined(__GLIBC__)
// On Linux, Qt asks libproxy from a thread of its own ("QLibProxyWrapper").
// libproxy's proxy-script runner (Debian's libproxy1-plugin-webkit) brings in
// JavaScriptCore, which hangs a thread-specific destructor on that thread and
// starts a helper thread. At exit Qt frees the libproxy factory on that same
// thread; libmodman then dlcloses the runner, JavaScriptCore is unmapped, and
// when the thread ends glibc calls the destructor into unmapped code: SIGSEGV
// after the program's work is done. Holding our own reference to every loaded
// libproxy module, marked never to unload, keeps JavaScriptCore mapped until
// the process is gone.
int pinIfProxyModule(dl_phdr_info *info, size_t, void *pinned)
{
    const char *name = info->dlpi_name;
    if (name && *name && std::strstr(name, "/libproxy/") && std::strstr(name, "/modules/")) {
        // RTLD_NOLOAD: only what libproxy has loaded already; the handle is
        // never closed.
        if (dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            *static_cast<bool *>(pinned) = true;
    }
    return 0;
}

std::atomic<bool> g_modulesPinned{false};

void keepProxyModulesLoaded()
{
    if (g_modulesPinned.load(std::memory_order_acquire))
        return;
    // libproxy loads its modules with the factory, which Qt creates on the
    // first query; until then there is nothing to pin, so look again next time.
    bool pinned = false;
    dl_iterate_phdr(pinIfProxyModule, &pinned);
    if (pinned)
        g_modulesPinned.store(true, std::memory_order_release);
}
#else
void keepProxyModulesLoaded() {}
#endif

} // namespace

QList<QNetworkProxy> systemProxyFor(const QUrl &url)
{
    QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    keepProxyModulesLoaded();
    return proxies;
}
