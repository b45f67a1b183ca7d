/*
 * Composes the Russian sentences that tell the user where requests go and why a proxy or its
 * lookup cannot be used. The functions keep no state. routeDescription borrows its text for an
 * unsupported scheme from unusableProxyMessage, and the short reason functions supply the
 * bracketed part of proxyLookupMessage.
 */
#include "RouteMessages.h"

#include "ProxyRoute.h"

using namespace Qt::StringLiterals;

std::optional<QString> unusableProxyMessage(const ProxyRoute &route, bool tlsToProxies)
{
    if (route.kind == ProxyRoute::Direct)
        return std::nullopt;
    // Tested before TLS support, so a scheme that is not supported is reported as such whatever
    // tlsToProxies says.
    if (!route.unsupportedScheme.isEmpty()) {
        const QString where = route.namedBy.isEmpty() ? u"из системной настройки"_s
                                                      : u"из переменной окружения %1"_s.arg(route.namedBy);
        // One arg call with three values fills the markers in a single pass, so a "%2" inside the
        // proxy's name stays as it is.
        return u"Прокси-сервер %1 %2 не подходит: схема %3:// для прокси-сервера не поддерживается (поддерживаются "
               "http://, https://, socks4://, socks4a://, socks5:// и socks5h://)."_s.arg(route.name, where,
                                                                                        route.unsupportedScheme);
    }
    if (proxyOverTls(route) && !tlsToProxies)
        return u"Прокси-сервер %1 работает по HTTPS (https://), а сетевая библиотека программы (libcurl) не умеет "
               "соединяться с прокси-серверами по HTTPS. Проверка не выполнена."_s.arg(route.name);
    return std::nullopt;
}

QString routeDescription(const ProxyRoute &route)
{
    // Comes before the switch, so that such a proxy is not described as in use. The dereference
    // relies on the route's kind not being Direct, for which unusableProxyMessage returns nullopt
    // first; the true argument plays no part here.
    if (!route.unsupportedScheme.isEmpty())
        return *unusableProxyMessage(route, true);
    switch (route.kind) {
    case ProxyRoute::ConfigProxy:
        return u"Запросы идут через прокси-сервер из config.ini: %1"_s.arg(route.name);
    case ProxyRoute::SystemProxy:
        return u"Запросы идут через системный прокси-сервер: %1"_s.arg(route.name);
    case ProxyRoute::Direct:
        break;
    }
    return u"Запросы идут напрямую, без прокси-сервера"_s;
}

QString routesNotKnownYetMessage()
{
    return u"Системная настройка прокси-сервера ещё не ответила, куда идут запросы"_s;
}

QString scriptAnsweredDirectMessage(const QString &script)
{
    return u"Запросы идут напрямую, без прокси-сервера: так ответил сценарий автоматической настройки (PAC) "
           "%1, или он не сработал (не загрузился, завершился ошибкой или вернул непонятный ответ)"_s.arg(script);
}

QString scriptChoseDirectNote(const QString &script)
{
    // Left without its full stop, because the libproxy build continues the sentence after a
    // semicolon; the return adds the stop in both builds.
    QString note = u"Напрямую, без прокси-сервера, запросы пошли по ответу сценария автоматической настройки (PAC) "
                   "%1 или потому, что он не сработал"_s.arg(script);
#ifdef ORNIKA_LOOKUP_LIBPROXY
    // libproxy keeps only PROXY, SOCKS, SOCKS4, SOCKS5 and DIRECT of a
    // script's answer: the rest of it goes without a word.
    note += u"; прокси-серверы, которые сценарий называет «HTTPS хост:порт» или «HTTP хост:порт», системная "
            "библиотека libproxy программе не передаёт: в сценарии их можно назвать только как «PROXY хост:порт» "
            "(без TLS)"_s;
#endif
    return note + u'.';
}

QString exchangeModuleMissingReason(const QString &path)
{
    // Lower case and no full stop, since it lands inside the brackets of proxyLookupMessage: "(нет
    // файла …)".
    return u"нет файла %1"_s.arg(path);
}

QString proxyLookupMessage(const QString &why)
{
    return u"Не удалось узнать системную настройку прокси-сервера (%1). Переустановите программу. Проверка не "
           "выполнена."_s.arg(why);
}

QString lookupProgramFailedReason(const QString &path, const QString &error)
{
    // Both values go in together; with chained calls a "%2" in the path would be taken for the
    // error's place.
    return u"программа %1 не запускается: %2"_s.arg(path, error);
}

QString lookupProgramEndedReason(const QString &path)
{
    return u"программа %1 завершилась, не ответив"_s.arg(path);
}
