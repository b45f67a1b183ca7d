/*
 * Turns a failed transfer into one Russian sentence that blames either the proxy or the service.
 * transferFailureMessage considers the proxy first, as long as no reply has begun, and goes on to
 * the service's cases when the proxy explains nothing. The helpers supply the reason fragments and
 * the cut-short sentence, working only from the failure and route passed in.
 */
#include "TransferFailure.h"

#include "TrackingHttpClient.h"

#include <curl/curl.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

// libcurl keeps errno on POSIX systems and the WSA code on Windows.
#ifdef _WIN32
constexpr int kRefused = 10061;   // WSAECONNREFUSED
constexpr int kNetUnreachable = 10051;
constexpr int kHostUnreachable = 10065;
constexpr int kTimedOut = 10060;
#else
constexpr int kRefused = ECONNREFUSED;
constexpr int kNetUnreachable = ENETUNREACH;
constexpr int kHostUnreachable = EHOSTUNREACH;
constexpr int kTimedOut = ETIMEDOUT;
#endif

// Gives only the fragment after the colon, without a full stop, because both the proxy and the
// service sentences embed it.
QString connectReason(const TransferFailure &f)
{
    switch (f.osErrno) {
    case kRefused:
        return u"в соединении отказано"_s;
    case kNetUnreachable:
    case kHostUnreachable:
        return u"нет маршрута к серверу"_s;
    case kTimedOut:
        return u"время ожидания истекло"_s;
    default:
        // Also reached when osErrno is 0, so a failed connection with no recorded system error
        // still gets a reason.
        return u"соединение не установлено"_s;
    }
}

// Failures that happen before any reply and, with a proxy in use, can only
// lie with the proxy: our only connection is the one to it.
std::optional<QString> proxyReason(const TransferFailure &f)
{
    switch (f.code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return u"имя сервера не найдено"_s;
    case CURLE_COULDNT_CONNECT:
        return connectReason(f);
    case CURLE_OPERATION_TIMEDOUT:
        return u"время ожидания истекло"_s;
    case CURLE_GOT_NOTHING:
        return u"он закрыл соединение, не ответив"_s;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return u"соединение прервано"_s;
    case CURLE_WEIRD_SERVER_REPLY:
        return u"он ответил не по протоколу HTTP"_s;
    case CURLE_PROXY:
        return u"он отверг соединение (%1)"_s.arg(f.detail);
    default:
        // No verdict on the proxy: the caller falls through to its own switch, so a certificate
        // failure, for example, is still reported against the service.
        return std::nullopt;
    }
}

QString cutShort(const TransferFailure &f)
{
    // Tests whether a length was announced, not its value. With 400 bytes received of 1000
    // announced the text reads "получено 400 из 1000 байт"; without a length only the 400 can be
    // named.
    if (f.announced)
        return u"Ответ сервиса оборван: получено %1 из %2 байт."_s.arg(f.received).arg(*f.announced);
    return u"Ответ сервиса оборван: соединение прервано после %1 байт."_s.arg(f.received);
}

} // namespace

QString proxyAuthenticationMessage(const ProxyRoute &route)
{
    if (route.kind == ProxyRoute::ConfigProxy) {
        // Without a user name there was no configured sign-in to reject, so the text points at the
        // missing User setting instead.
        if (route.userName.isEmpty())
            return u"Прокси-сервер требует имя и пароль, а в config.ini не задан User"_s;
        return u"Прокси-сервер отклонил имя или пароль из config.ini"_s;
    }
    if (route.userName.isEmpty())
        return u"Системный прокси-сервер %1 требует имя и пароль"_s.arg(route.name);
    return u"Системный прокси-сервер %1 отклонил имя или пароль"_s.arg(route.name);
}

QString transferFailureMessage(const TransferFailure &f, const ProxyRoute &route)
{
    // Once a status line has arrived the proxy is no longer suspected, and a later break is
    // described as the service's reply failing.
    if (route.kind != ProxyRoute::Direct && !f.replyStarted) {
        // Must precede the next test, which 407 would also satisfy, losing the sign-in advice.
        if (f.connectCode == 407)
            return proxyAuthenticationMessage(route);
        // A connectCode of 0 (no CONNECT answer) or 200 passes on to the libcurl code; 503 stops
        // here and is quoted.
        if (f.connectCode >= 300)
            return u"Прокси-сервер %1 не пропустил запрос к сервису (код ответа %2)."_s.arg(route.name).arg(f.connectCode);
        if (const auto reason = proxyReason(f))
            return u"Прокси-сервер %1 недоступен: %2."_s.arg(route.name, *reason);
    }

    switch (f.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return u"Сервер %1 не найден: его имя неизвестно."_s.arg(f.service);
    case CURLE_COULDNT_CONNECT:
        return u"Не удалось соединиться с сервисом %1: %2."_s.arg(f.service, connectReason(f));
    case CURLE_OPERATION_TIMEDOUT:
        return u"Сервис %1 не отвечает: время ожидания истекло."_s.arg(f.service);
    case CURLE_GOT_NOTHING:
        return u"Сервис %1 закрыл соединение, не ответив."_s.arg(f.service);
    case CURLE_PARTIAL_FILE:
        return cutShort(f);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        // With no reply begun there is nothing to call cut short or damaged, so only the broken
        // connection is reported.
        if (!f.replyStarted)
            return u"Соединение с сервисом %1 прервано."_s.arg(f.service);
        // A reset in mid-body carries the system's error; a body that breaks
        // the framing (a bad chunk size) does not.
        if (f.osErrno)
            return cutShort(f);
        return u"Ответ сервиса повреждён (%1)."_s.arg(f.detail);
    case CURLE_WEIRD_SERVER_REPLY:
        return u"Сервис %1 ответил не по протоколу HTTP."_s.arg(f.service);
    case CURLE_BAD_CONTENT_ENCODING:
        return u"Ответ сервиса повреждён (%1)."_s.arg(f.detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return u"Адрес не поддерживается: запросы идут только по http:// и https://."_s;
    case CURLE_URL_MALFORMAT:
        return u"Неверный адрес запроса."_s;
    case CURLE_SSL_CONNECT_ERROR:
        return u"Не удалось установить защищённое соединение с %1 (%2)."_s.arg(f.service, f.detail);
    case CURLE_PEER_FAILED_VERIFICATION:
        return u"Сертификат сервера %1 не прошёл проверку (%2)."_s.arg(f.service, f.detail);
    case CURLE_OUT_OF_MEMORY:
        return u"Недостаточно памяти для проверки."_s;
    default:
        return u"Ошибка сети: %1"_s.arg(f.detail);
    }
}
