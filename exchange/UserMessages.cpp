/*
 * Turns the details of a failed check into the Russian sentence the user reads, and settles on the
 * way whether the proxy or the service is to blame. The functions keep no state between calls:
 * each builds its text from the arguments alone. A failed transfer is tested in a fixed order,
 * first TLS with the proxy, then the proxy's answer to CONNECT, then the connection to the proxy,
 * and what is left is put down to the service. Changing that order changes who gets the blame.
 * Stalls, sign-in refusals and complete replies have decision ladders of their own, where the
 * first match wins.
 */
#include "UserMessages.h"

#include "IniFile.h"
#include "ProxyRoute.h"

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

// libcurl keeps errno on POSIX systems and the WSA code on Windows.
#ifdef _WIN32
constexpr int kRefused = 10061; // WSAECONNREFUSED
constexpr int kNetUnreachable = 10051;
constexpr int kHostUnreachable = 10065;
constexpr int kTimedOut = 10060;
#else
// The numbers differ between POSIX systems, so they have to come from the system's header.
constexpr int kRefused = ECONNREFUSED;
constexpr int kNetUnreachable = ENETUNREACH;
constexpr int kHostUnreachable = EHOSTUNREACH;
constexpr int kTimedOut = ETIMEDOUT;
#endif

// Dividing as a double keeps fractions of a second: 30'000 ms reads "30" and 1500 ms reads "1.5".
QString seconds(std::chrono::milliseconds span)
{
    return QString::number(std::chrono::duration<double>(span).count());
}

// The phrase names neither side, so it serves both a service that cannot be reached and a proxy
// that cannot.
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
    // An osErrno of 0, or one not listed above, still yields a usable phrase.
    default:
        return u"соединение не установлено"_s;
    }
}

// Failures that happen before any reply and, with a proxy in use, can only
// lie with the proxy: our only connection is the one to it.
std::optional<QString> proxyReason(const TransferFailure &f)
{
    // Each phrase is worded to follow the name of the proxy. An empty result means the code does
    // not point at the proxy, and the caller goes on to its other explanations.
    switch (f.code) {
    case TransferError::ResolveProxy:
        return u"имя сервера не найдено"_s;
    case TransferError::Connect:
        return connectReason(f);
    case TransferError::TimedOut:
        return u"время ожидания истекло"_s;
    case TransferError::GotNothing:
        return u"он закрыл соединение, не ответив"_s;
    case TransferError::Broken:
        return u"соединение прервано"_s;
    case TransferError::NotHttp:
        return u"он ответил не по протоколу HTTP"_s;
    case TransferError::ProxyRefused:
        return u"он отверг соединение"_s;
    default:
        return std::nullopt;
    }
}

// TLS with an https:// proxy that failed before the proxy said a word: its
// certificate, or the handshake, is the proxy's (a tunnel's TLS with the
// service comes only after CONNECT's answer).
std::optional<QString> proxyTlsReason(const TransferFailure &f, const ProxyRoute &route)
{
    // A CONNECT answer or a started reply proves that TLS with the proxy had already succeeded.
    // PeerVerification with connectCode 200, for instance, returns nothing here and is reported as
    // the service's certificate.
    if (route.kind == ProxyRoute::Direct || !proxyOverTls(route) || f.connectCode != 0 || f.replyStarted)
        return std::nullopt;
    switch (f.code) {
    case TransferError::PeerVerification:
        return u"его сертификат не прошёл проверку"_s;
    case TransferError::TlsConnect:
        return u"не удалось договориться о шифровании (TLS)"_s;
    case TransferError::CaFile:
        return u"не удалось прочитать файл центров сертификации из переменной %1"_s.arg(
            QLatin1StringView(kProxyCaVariable));
    // Other codes, such as TimedOut, are left to proxyReason even when the proxy is reached over
    // TLS.
    default:
        return std::nullopt;
    }
}

// The full sentence for a failure that proxyTlsReason has recognised; its caller checks that
// first. The two switches have to stay in step, because a code added only there would get the
// handshake text below.
QString proxyTlsMessage(const TransferFailure &f, const ProxyRoute &route)
{
    const QString trust = u"Центры сертификации для прокси-сервера берутся из системного хранилища или из файла "
                          "PEM, названного в переменной окружения %1."_s.arg(QLatin1StringView(kProxyCaVariable));
    switch (f.code) {
    // Only this case adds where the trusted authorities come from; the CaFile text already names
    // the variable.
    case TransferError::PeerVerification:
        return u"Сертификат прокси-сервера %1 не прошёл проверку: он выдан не доверенным центром сертификации, "
               "просрочен или выдан на другое имя. "_s.arg(route.name) + trust;
    case TransferError::CaFile:
        return u"Не удалось проверить сертификат прокси-сервера %1: файл центров сертификации, названный в "
               "переменной окружения %2, не читается или в нём нет сертификатов PEM."_s.arg(
                   route.name, QLatin1StringView(kProxyCaVariable));
    // Stands for TlsConnect, the one remaining code that proxyTlsReason accepts.
    default:
        return u"Не удалось установить защищённое соединение с прокси-сервером %1: он и программа не договорились "
               "о шифровании (TLS). Быть может, он работает без TLS и его адрес пишется с http://."_s.arg(route.name);
    }
}

// How a user gets what single sign-on signs in with.
#ifdef _WIN32
const auto kTicketHint = u"выполните вход в Windows под учётной записью домена"_s;
#else
// Starts in lower case and has no full stop because proxyAuthenticationMessage splices it into the
// middle of a sentence.
const auto kTicketHint = u"получите билет командой kinit или войдите в систему под учётной записью домена"_s;
#endif

// With 500 bytes received, an announced length of 1200 gives "500 из 1200"; without one only the
// 500 can be told. The test is for presence, so an announced length of 0 still picks the first
// wording.
QString cutShort(const TransferFailure &f)
{
    if (f.announced)
        return u"Ответ сервиса оборван: получено %1 из %2 байт."_s.arg(f.received).arg(*f.announced);
    return u"Ответ сервиса оборван: соединение прервано после %1 байт."_s.arg(f.received);
}

QString schemeWord(unsigned long bits)
{
    // bits & (bits - 1) clears the lowest set bit, so something remains only when at least two are
    // set: 0b0110 & 0b0101 leaves 0b0100, the plural, while 0b0100 & 0b0011 leaves 0, the
    // singular. An empty mask is singular too.
    return (bits & (bits - 1)) != 0 ? u"схемам"_s : u"схеме"_s;
}

// Names come out in the fixed order of the tests below, whatever order the proxy used, and a bit
// without a test is dropped. Three bits read "Basic, Digest и NTLM", one bit "NTLM", none an empty
// string.
QString schemeNames(unsigned long bits)
{
    QStringList names;
    if (bits & ProxyAuth::Basic)
        names << u"Basic"_s;
    if (bits & ProxyAuth::Digest)
        names << u"Digest"_s;
    if (bits & ProxyAuth::Ntlm)
        names << u"NTLM"_s;
    if (bits & ProxyAuth::Negotiate)
        names << u"Negotiate (Kerberos)"_s;
    // Besides handling a lone name, this keeps an empty list away from last(), which requires an
    // element.
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(u", "_s) + u" и "_s + names.last();
}

} // namespace

QString transferFailureMessage(const TransferFailure &f, const ProxyRoute &route)
{
    // Has to come first: the final switch also knows PeerVerification and TlsConnect, but words
    // them as failures of the service.
    if (proxyTlsReason(f, route))
        return proxyTlsMessage(f, route);
    // Once a reply has started the proxy has done its part, so the failure is judged by the switch
    // below.
    if (route.kind != ProxyRoute::Direct && !f.replyStarted) {
        // Tested before the general refusal, which would swallow it. The schemes are not known
        // here, so zeros are passed: the message then says that a name and password are required
        // when the route has no user name, and that they were rejected when it has one.
        if (f.connectCode == 407)
            return proxyAuthenticationMessage(route, 0, 0, 0, {});
        if (f.connectCode >= 300)
            return u"Прокси-сервер %1 не пропустил запрос к сервису (код ответа %2)."_s.arg(route.name).arg(
                f.connectCode);
        // Once the tunnel stands, what goes wrong inside it is the service's.
        if (f.connectCode != 200) {
            // A connectCode of 0, meaning no answer to CONNECT, also arrives here. TimedOut then
            // blames the proxy, while the same code after a 200 reaches the service's text. Codes
            // without a proxy phrase fall through as well.
            if (const auto reason = proxyReason(f))
                return u"Прокси-сервер %1 недоступен: %2."_s.arg(route.name, *reason);
        }
    }

    // Reached by direct routes, by tunnels that stand, by replies already begun and by codes that
    // proxyReason leaves out.
    switch (f.code) {
    case TransferError::ResolveHost:
        return u"Сервер %1 не найден: его имя неизвестно."_s.arg(f.service);
    case TransferError::Connect:
        return u"Не удалось соединиться с сервисом %1: %2."_s.arg(f.service, connectReason(f));
    case TransferError::TimedOut:
        return u"Сервис %1 не отвечает: время ожидания истекло."_s.arg(f.service);
    case TransferError::GotNothing:
        return u"Сервис %1 закрыл соединение, не ответив."_s.arg(f.service);
    case TransferError::PartialFile:
        return cutShort(f);
    case TransferError::Broken:
        // With no reply begun there is no byte count worth giving, so the text speaks of the
        // connection.
        if (!f.replyStarted)
            return u"Соединение с сервисом %1 прервано."_s.arg(f.service);
        // A reset in mid-body carries the system's error; a body that breaks
        // the framing (a bad chunk size) does not.
        if (f.osErrno)
            return cutShort(f);
        return u"Ответ сервиса повреждён: он разбит на части не по правилам HTTP."_s;
    case TransferError::NotHttp:
        return u"Сервис %1 ответил не по протоколу HTTP."_s.arg(f.service);
    case TransferError::BadEncoding:
        return u"Ответ сервиса повреждён: его сжатые данные не распаковываются."_s;
    case TransferError::UnsupportedProtocol:
        return u"Адрес не поддерживается: запросы идут только по http:// и https://."_s;
    case TransferError::BadAddress:
        return u"Неверный адрес запроса."_s;
    case TransferError::TlsConnect:
        return u"Не удалось установить защищённое соединение с %1: сервер и программа не договорились о шифровании (TLS)."_s
            .arg(f.service);
    case TransferError::PeerVerification:
        return u"Сертификат сервера %1 не прошёл проверку: он выдан не доверенным центром сертификации, просрочен или выдан на другое имя."_s
            .arg(f.service);
    case TransferError::OutOfMemory:
        return u"Недостаточно памяти для проверки."_s;
    // proxyReason has no phrase for this code, so a proxy route gets this far and must be told
    // from a direct one again.
    case TransferError::SignIn:
        if (route.kind != ProxyRoute::Direct)
            return u"Не удалось войти на прокси-сервер %1: система не смогла подготовить вход, ничего не отправлено."_s
                .arg(route.name);
        return u"Не удалось войти на сервис %1: система не смогла подготовить вход, ничего не отправлено."_s.arg(
            f.service);
    // The library's own number is the only detail left to give. CaFile ends here when it does not
    // concern the proxy's TLS.
    default:
        return u"Обмен с сервисом %1 не удался: сбой сетевой библиотеки (libcurl, код %2)."_s.arg(f.service).arg(
            f.libraryCode);
    }
}

QString routeAttemptName(const ProxyRoute &route)
{
    if (route.kind == ProxyRoute::Direct)
        return u"напрямую"_s;
    return u"прокси-сервер %1"_s.arg(route.name);
}

// Assigns blame much as transferFailureMessage does, but returns a short phrase without a full
// stop, fit to stand after the route's name in a list.
QString routeAttemptReason(const TransferFailure &f, const ProxyRoute &route)
{
    if (const auto tls = proxyTlsReason(f, route))
        return *tls;
    // Takes in 407 too: a refused sign-in is shown here only by its code.
    if (route.kind != ProxyRoute::Direct && f.connectCode >= 300)
        return u"он не пропустил запрос к сервису (код ответа %1)"_s.arg(f.connectCode);
    // Inside a tunnel that stands, the failure is the service's.
    if (route.kind != ProxyRoute::Direct && f.connectCode != 200) {
        if (const auto reason = proxyReason(f))
            return *reason;
    }
    if (f.code == TransferError::ResolveHost)
        return u"имя сервера не найдено"_s;
    // Direct routes and standing tunnels get here, so the same phrases now describe the service's
    // end of the connection.
    if (const auto reason = proxyReason(f))
        return *reason;
    if (f.code == TransferError::SignIn)
        return u"система не смогла подготовить вход, ничего не отправлено"_s;
    return u"сбой сетевой библиотеки (libcurl, код %1)"_s.arg(f.libraryCode);
}

// Entries keep the order of the list and read like "напрямую — в соединении отказано", parted by
// semicolons. Expects at least one attempt, since an empty list would leave nothing after the
// colon.
QString noRouteMessage(const QList<RouteAttempt> &attempts)
{
    QStringList tried;
    for (const RouteAttempt &a : attempts)
        tried << u"%1 — %2"_s.arg(a.route, a.reason);
    return u"Ни один путь к сервису, названный системной настройкой прокси-сервера, не сработал: %1."_s.arg(
        tried.join(u"; "_s));
}

// Explains a silence by how far the request had got. The tests run from the earliest obstacle to
// the latest, and each later one relies on the earlier ones having failed.
QString stallMessage(const Stall &s, const ProxyRoute &route, const QString &service)
{
    const QString limit = seconds(s.limit);
    // A call that has not returned explains the silence by itself, so the marks of progress are
    // not consulted. Passing the limit makes the Kerberos text say how long the servers were
    // silent.
    if (s.heldInLibrary && s.kerberos)
        return kerberosServerMessage(route, s.kerberosServers, s.limit);
    if (s.heldInLibrary)
        return u"Сетевая библиотека (libcurl) или системная библиотека под ней не вернулась за %1 с, не получив "
               "ответа. Проверка прервана."_s.arg(limit);
    // Both values go in through one arg call, which fills the markers in a single pass; a sequence
    // such as %20 in the script's address is therefore not mistaken for a marker.
    if (s.waitingForRoute)
        return u"Системная настройка прокси-сервера не ответила за %1 с: сценарий автоматической настройки "
               "(PAC)%2 недоступен или завис. Проверка прервана."_s.arg(limit, s.script.isEmpty() ? QString()
                                                                                           : u' ' + s.script);
    // Either sign is enough: headers may have arrived without a byte of body, and the text then
    // reports 0 bytes.
    if (s.replyStarted || s.received > 0)
        return u"Сервис %1 перестал отвечать: за %2 с не пришло продолжение ответа (получено %3 байт)."_s.arg(
            service, limit).arg(s.received);
    if (route.kind == ProxyRoute::Direct)
        return u"Сервис не отвечает: за %1 с не пришло ни одного байта ответа."_s.arg(limit);
    // The proxy has taken the request (or opened the tunnel, where TLS with
    // the service comes first): the silence is the service's, behind it.
    const bool proxyTookIt = s.tunnel ? s.connectCode == 200 : s.connected && s.requestSent;
    if (proxyTookIt)
        return u"Сервис %1 не ответил через прокси-сервер %2: за %3 с не пришло ни одного байта ответа."_s.arg(
            service, route.name, limit);
    // What is left is the proxy's own silence. Not being connected is told apart from being
    // connected without an answer, which includes a tunnel whose CONNECT was not answered with
    // 200.
    if (!s.connected)
        return u"Прокси-сервер %1 недоступен: за %2 с не удалось соединиться с ним."_s.arg(route.name, limit);
    return u"Прокси-сервер %1 недоступен: за %2 с не пришло ни одного байта ответа."_s.arg(route.name, limit);
}

// Serves two occasions: with waited set the servers were silent for that long, without it they are
// called unavailable. An empty list leaves the server unnamed and the grammar singular.
QString kerberosServerMessage(const ProxyRoute &route, const QStringList &servers,
                              std::optional<std::chrono::milliseconds> waited)
{
    const bool several = servers.size() > 1;
    const QString who = (several ? u"Серверы Kerberos (KDC)"_s : u"Сервер Kerberos (KDC)"_s)
        + (servers.isEmpty() ? QString() : u' ' + servers.join(u", "_s));
    // The time is filled in before this piece enters the outer sentence, and waited is read only
    // in the branch where it holds a value.
    const QString what = waited ? (several ? u"не ответили за %1 с"_s : u"не ответил за %1 с"_s).arg(seconds(*waited))
                                : (several ? u"недоступны"_s : u"недоступен"_s);
    return u"%1 %2: билет для входа на прокси-сервер %3 не получен. Проверка прервана."_s.arg(who, what, route.name);
}

QString deadlineMessage(std::chrono::milliseconds deadline)
{
    return u"Сервис отвечает слишком медленно: проверка не закончилась за %1 с."_s.arg(seconds(deadline));
}

// The division drops fractions: 16'777'216 bytes read as 16 MiB, and a limit below 1 MiB would
// read as 0.
QString bodyTooLargeMessage(qint64 limit)
{
    return u"Ответ сервиса слишком велик (больше %1 МиБ); проверка прервана."_s.arg(limit / (1024 * 1024));
}

QString unsupportedAddressMessage(const QUrl &url)
{
    // The query and any user name or password are dropped, so that private parts of an address do
    // not show up in the message.
    return u"Адрес не поддерживается: запросы идут только по http:// и https:// (%1)."_s.arg(
        url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
}

QString portOutOfRangeMessage(int port)
{
    return u"Неверный порт прокси-сервера в config.ini: %1. Допустимы значения от 1 до 65535."_s.arg(port);
}

QString proxyHostFormatMessage(const QString &host)
{
    return u"Неверный Host в config.ini: «%1». Укажите только имя или адрес прокси-сервера, без «http://» и без "
           "порта (порт задаётся ключом Port), например Host=proxy.example.local и Port=3128."_s.arg(host);
}

QString cutConfigValueMessage(const QString &key)
{
    // Every key other than Pass gets the user name's wording, so callers should pass only User or
    // Pass.
    const QString what = key == u"Pass"_s ? u"обрезанный пароль прокси-серверу не отправлен"_s
                                          : u"обрезанное имя пользователя прокси-серверу не отправлено"_s;
    // Both markers occur twice and arg fills each occurrence. This form of arg takes strings only,
    // hence the conversion of the number.
    return u"%1 в config.ini длиннее %2 символов, а из файла читаются только первые %2: %3. Сократите значение %1."_s
        .arg(key, QString::number(IniFile::MaxValueLength), what);
}

QString redirectLimitMessage(int limit)
{
    return u"Maximum number of redirections (%1) exceeded"_s.arg(limit);
}

QString badRedirectMessage()
{
    return u"Сервис перенаправил запрос по недопустимому адресу."_s;
}

QString insecureRedirectMessage()
{
    return u"Сервис перенаправил запрос с защищённого адреса (https) на незащищённый (http); переход отклонён."_s;
}

QString libraryFailureMessage(const QString &what)
{
    return u"Сбой сетевой библиотеки (libcurl): %1. Проверка не выполнена."_s.arg(what);
}

QString exchangeModuleMessage(const QString &why)
{
    return u"Не удалось загрузить модуль обмена с сервисом (%1). Переустановите программу. Проверка не выполнена."_s.arg(
        why);
}

// Checks the user name first, then the password, and reports the first obstacle; an empty result
// means none was found. The message names the setting and at most the offending character's code,
// not the value itself, so a password is not displayed.
std::optional<QString> unsendableCredentialsMessage(const ProxyRoute &route, bool escapedNulDecoded)
{
    const bool config = route.kind == ProxyRoute::ConfigProxy;
    const std::pair<QString, QString> parts[] = {
        {route.userName, config ? u"User в config.ini"_s : u"Имя пользователя системного прокси-сервера %1"_s.arg(route.name)},
        {route.password, config ? u"Pass в config.ini"_s : u"Пароль системного прокси-сервера %1"_s.arg(route.name)},
    };
    for (const auto &[value, subject] : parts) {
        for (const QChar c : value) {
            // Has to precede the next test, which a NUL would also satisfy.
            if (c == u'\0')
                return u"%1 содержит символ NUL, который нельзя передать прокси-серверу."_s.arg(subject);
            // The code is padded to two upper-case digits: a tab reads 0x09 and character 31 reads
            // 0x1F.
            if (c.unicode() < 0x20)
                return u"%1 содержит управляющий символ (код 0x%2), который нельзя передать прокси-серверу."_s.arg(
                    subject, QString::number(c.unicode(), 16).rightJustified(2, u'0').toUpper());
        }
        // Looks for the three literal characters, and only when the caller says the library would
        // decode them. The sentence is concatenated because arg looks for a percent sign followed
        // by digits, and %00 in the text is just that.
        if (escapedNulDecoded && value.contains(u"%00"_s))
            return subject
                + u" содержит «%00»: установленная версия libcurl передала бы вместо него прокси-серверу символ "
                  "NUL, а его передать нельзя."_s;
    }
    return std::nullopt;
}

QString clientGoneMessage()
{
    return u"Проверка прервана: соединения программы закрыты."_s;
}

// The three masks hold ProxyAuth bits: what the proxy offers, what the program would sign in with,
// and what can use the system user's logon. Without a user name the text says what is needed; with
// one it says why the name and password did not help.
QString proxyAuthenticationMessage(const ProxyRoute &route, unsigned long offered, unsigned long wanted,
                                   unsigned long loggedOn, const QStringList &challenges)
{
    const bool config = route.kind == ProxyRoute::ConfigProxy;
    // Non-zero when the proxy offers a scheme that works from the system's logon. With Negotiate
    // and Basic offered and Negotiate in loggedOn, the text names Negotiate, says how to get a
    // ticket and, as Basic takes a password, suggests setting one.
    const unsigned long signOn = offered & loggedOn;
    const bool takesPassword = (offered & ProxyAuth::PasswordSchemes) != 0;
    const QString failedSignOn = u"войти от имени пользователя системы не удалось: нет билета Kerberos или "
                                 "прокси-сервер его не принял. Чтобы войти без пароля, "_s + kTicketHint;
    if (route.userName.isEmpty()) {
        const QString proxy = config ? u"Прокси-сервер %1"_s.arg(route.name)
                                     : u"Системный прокси-сервер %1"_s.arg(route.name);
        if (signOn != 0) {
            QString text = u"%1 требует вход по %2 %3, а %4"_s.arg(proxy, schemeWord(signOn), schemeNames(signOn),
                                                                  failedSignOn);
            // A password is suggested only when the proxy offers a scheme that can carry it.
            if (takesPassword)
                text += config ? u"; или задайте User и Pass в config.ini"_s
                               : u"; или укажите имя и пароль в настройке прокси-сервера системы"_s;
            return text + u'.';
        }
        if (config)
            return u"Прокси-сервер требует имя и пароль, а в config.ini не задан User"_s;
        return u"Системный прокси-сервер %1 требует имя и пароль"_s.arg(route.name);
    }
    // Comes before the mismatch test, whose text would lack the advice on getting a ticket.
    if (signOn != 0 && !takesPassword)
        return u"Прокси-сервер %1 принимает вход только по %2 %3, а %4; имя и пароль%5 так не передаются."_s.arg(
            route.name, schemeWord(signOn), schemeNames(signOn), failedSignOn, config ? u" из config.ini"_s : QString());
    // An offered mask of 0 means the schemes are unknown, not that none match, so it must skip
    // this branch. The challenges passed in are preferred to names worked out from the bits.
    if (offered != 0 && (offered & wanted) == 0) {
        const QString names = challenges.isEmpty() ? schemeNames(offered) : challenges.join(u", "_s);
        return u"Прокси-сервер %1 принимает вход только по схеме %2, а программа входит по %3; "
               "имя и пароль%4 не отправлены."_s.arg(route.name, names, schemeNames(wanted),
                                                     config ? u" из config.ini"_s : QString());
    }
    // Either a common scheme existed or the offer is unknown, so the credentials themselves are
    // held to be refused.
    if (config)
        return u"Прокси-сервер отклонил имя или пароль из config.ini"_s;
    return u"Системный прокси-сервер %1 отклонил имя или пароль"_s.arg(route.name);
}

QString proxyNamesNoSchemeMessage(const ProxyRoute &route)
{
    QString text = u"Прокси-сервер %1 требует вход, но не назвал ни одной схемы входа (в ответе 407 нет "
                   "заголовка Proxy-Authenticate)"_s.arg(route.name);
    // Says that the credentials stayed unsent only when the route has a user name.
    if (!route.userName.isEmpty())
        text += route.kind == ProxyRoute::ConfigProxy ? u"; имя и пароль из config.ini не отправлены"_s
                                                      : u"; имя и пароль не отправлены"_s;
    return text + u'.';
}

// Status 503 with the reason "Service Unavailable" reads "503 Service Unavailable"; an empty
// reason leaves the bare number without a trailing space.
QString proxyReplyMessage(const ProxyRoute &route, int status, const QByteArray &reason)
{
    QString code = QString::number(status);
    if (!reason.isEmpty())
        code += u' ' + QString::fromUtf8(reason);
    return u"Ответил прокси-сервер %1, а не сервис: «%2». Запрос до сервиса не дошёл или сервис за ним "
           "недоступен."_s.arg(route.name, code);
}

namespace {

// Whether a Proxy-Status (RFC 9209: a list of the intermediaries that
// handled the reply, each with parameters) has a member with an "error"
// parameter: that intermediary made the reply instead of passing one on.
bool namesProxyError(QByteArrayView field)
{
    // Inside a quoted string semicolons are plain text: detail="a;error=b" does not count, while
    // ;error=dns_timeout does.
    bool quoted = false;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (quoted) {
            // Skips the escaped character, so that \" does not end the string. A backslash as the
            // last byte merely ends the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            // The name runs to the next '=', ';' or ',' or to the end of the field, so a bare
            // ;error counts too. i stays put, which lets the outer loop still meet the delimiter
            // that stopped the search.
            qsizetype end = i + 1;
            while (end < field.size() && field[end] != '=' && field[end] != ';' && field[end] != ',')
                ++end;
            // The whole trimmed name is compared, so a longer one such as errorcode does not
            // match.
            if (field.sliced(i + 1, end - i - 1).trimmed().compare("error", Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

bool madeByProxy(const ReplyMarks &m)
{
    // A refused CONNECT is the proxy's own answer. It must be tested before the tunnel, which
    // would otherwise credit the service.
    if (m.connectCode >= 300)
        return true;
    // Inside the tunnel only the service speaks.
    if (m.tunnel || m.status < 400)
        return false;
    // Without a tunnel the status alone does not tell who spoke: a 502 counts as the proxy's only
    // with one of these marks, while 407 is by definition a proxy's demand.
    return m.status == 407 || m.squidError || namesProxyError(m.proxyStatus);
}

// A bare phrase in the style of routeAttemptReason, without subject or full stop; 1500 ms reads
// "1.5".
QString notConnectedWithinReason(std::chrono::milliseconds limit)
{
    return u"соединение не установлено за %1 с"_s.arg(std::chrono::duration<double>(limit).count());
}

// Has no full stop, so it can stand inside the parentheses of exchangeModuleMessage.
QString exchangeModuleOtherVersionReason(const QString &path)
{
    return u"%1 — от другой версии программы"_s.arg(path);
}
