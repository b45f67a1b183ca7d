#include "ProxyRoute.h"

#include "PeerAddress.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// An IP address as no_proxy's entries compare with a host. Read here
// rather than with QHostAddress, so that the client (and ornika-track with
// it) needs nothing of QtNetwork; the forms and the comparisons are the
// same: IPv4 also in inet_aton's short, octal and hex forms, IPv6 with an
// IPv4 tail and a scope ("%eth0", left out), an IPv4 address equal to its
// mapped or compatible IPv6 form, ::1 to 127.0.0.1.
struct IpAddress
{
    bool v6 = false;
    quint32 v4 = 0;
    std::array<quint8, 16> bytes{}; // v6 only
};

// One number of an IPv4 address: decimal, 0x hex or 0 octal; without
// leading zeros (so decimal only) inside an IPv6 address.
std::optional<quint64> ip4Number(QByteArrayView &text, bool acceptLeadingZero)
{
    int base = 10;
    qsizetype i = 0;
    if (text.startsWith("0x") || text.startsWith("0X")) {
        base = 16;
        i = 2;
    } else if (text.startsWith('0') && text.size() > 1 && text[1] != '.') {
        base = 8;
        i = 1;
    }
    if (base != 10 && !acceptLeadingZero)
        return std::nullopt;
    const qsizetype first = i;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= base)
            break;
        value = value * base + digit;
        if (value > 0xffffffffu)
            return std::nullopt;
    }
    // "0x" alone is no number; a lone "0" is decimal.
    if (i == first && base != 8)
        return std::nullopt;
    text = text.sliced(i);
    return value;
}

// "a.b.c.d", "a.b.c" (c 16 bits), "a.b" (b 24 bits), "a" (32 bits).
std::optional<quint32> parseIp4(QByteArrayView text, bool acceptLeadingZero)
{
    quint32 address = 0;
    for (int dots = 0; dots < 4; ++dots) {
        const std::optional<quint64> number = ip4Number(text, acceptLeadingZero);
        if (!number)
            return std::nullopt;
        const quint64 x = *number;
        const bool last = dots == 3 || text.isEmpty();
        const int bits = last ? 32 - 8 * dots : 8;
        if (bits < 32 && (x >> bits) != 0)
            return std::nullopt;
        address = bits < 32 ? (address << bits) | quint32(x) : quint32(x);
        if (last)
            return text.isEmpty() ? std::optional(address) : std::nullopt;
        if (!text.startsWith('.'))
            return std::nullopt;
        text = text.sliced(1);
    }
    return std::nullopt;
}

std::optional<std::array<quint8, 16>> parseIp6(QByteArrayView text)
{
    std::array<quint8, 16> out{};
    int filled = 0;
    int gap = -1;
    qsizetype i = 0;
    if (text.startsWith("::")) {
        gap = 0;
        i = 2;
    } else if (text.startsWith(':')) {
        return std::nullopt;
    }
    while (i < text.size()) {
        qsizetype j = i;
        while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j])))
            ++j;
        if (j < text.size() && text[j] == '.') {
            const std::optional<quint32> tail = parseIp4(text.sliced(i), false);
            if (!tail || filled > 12 || std::count(text.begin() + i, text.end(), '.') != 3)
                return std::nullopt;
            for (int k = 0; k < 4; ++k)
                out[filled++] = quint8(*tail >> (24 - 8 * k));
            i = text.size();
            break;
        }
        if (j == i || j - i > 4 || filled >= 16)
            return std::nullopt;
        const uint group = QByteArrayView(text.sliced(i, j - i)).toUInt(nullptr, 16);
        out[filled++] = quint8(group >> 8);
        out[filled++] = quint8(group);
        if (j == text.size()) {
            i = j;
            break;
        }
        if (text[j] != ':')
            return std::nullopt;
        ++j;
        if (j < text.size() && text[j] == ':') {
            if (gap >= 0)
                return std::nullopt;
            gap = filled;
            ++j;
        } else if (j == text.size()) {
            return std::nullopt;
        }
        i = j;
    }
    // QHostAddress lets a "::" at the end stand for no group at all.
    if (gap < 0 || (gap == 16 && filled == 16))
        return filled == 16 ? std::optional(out) : std::nullopt;
    if (filled == 16)
        return std::nullopt;
    std::array<quint8, 16> spread{};
    const int tail = filled - gap;
    std::memcpy(spread.data(), out.data(), size_t(gap));
    std::memcpy(spread.data() + 16 - tail, out.data() + gap, size_t(tail));
    return spread;
}

std::optional<IpAddress> ipAddress(const QString &text)
{
    QString trimmed = text.trimmed();
    for (QChar c : trimmed) {
        if (c.unicode() >= 0x80)
            return std::nullopt;
    }
    IpAddress address;
    if (trimmed.contains(u':')) {
        if (const qsizetype scope = trimmed.lastIndexOf(u'%'); scope >= 0)
            trimmed.truncate(scope);
        const QByteArray ascii = trimmed.toLatin1();
        if (ascii.size() > 45)
            return std::nullopt;
        const std::optional<std::array<quint8, 16>> bytes = parseIp6(ascii);
        if (!bytes)
            return std::nullopt;
        address.v6 = true;
        address.bytes = *bytes;
        return address;
    }
    const QByteArray ascii = trimmed.toLatin1();
    if (ascii.isEmpty() || ascii.size() > 15)
        return std::nullopt;
    const std::optional<quint32> v4 = parseIp4(ascii, true);
    if (!v4)
        return std::nullopt;
    address.v4 = *v4;
    return address;
}

// An IPv6 address's IPv4 form: mapped (::ffff:a.b.c.d), compatible
// (::a.b.c.d), :: as 0.0.0.0 and ::1 as 127.0.0.1.
std::optional<quint32> asIp4(const std::array<quint8, 16> &bytes)
{
    const auto word = [&](int at) {
        return quint32(bytes[at]) << 24 | quint32(bytes[at + 1]) << 16 | quint32(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    if (word(0) != 0 || word(4) != 0)
        return std::nullopt;
    const quint32 low = word(12);
    if (word(8) == 0xffff)
        return low;
    if (word(8) != 0)
        return std::nullopt;
    return low == 1 ? 0x7f000001u : low;
}

bool sameAddress(const IpAddress &a, const IpAddress &b)
{
    if (a.v6 && b.v6)
        return a.bytes == b.bytes;
    if (!a.v6 && !b.v6)
        return a.v4 == b.v4;
    const IpAddress &six = a.v6 ? a : b;
    const std::optional<quint32> four = asIp4(six.bytes);
    return four && *four == (a.v6 ? b.v4 : a.v4);
}

bool inSubnet(const IpAddress &address, const IpAddress &range, int bits)
{
    if (address.v6 != range.v6 || bits < 0)
        return false;
    std::array<quint8, 16> a = address.bytes, r = range.bytes;
    int width = 128;
    if (!address.v6) {
        width = 32;
        for (int k = 0; k < 4; ++k) {
            a[k] = quint8(address.v4 >> (24 - 8 * k));
            r[k] = quint8(range.v4 >> (24 - 8 * k));
        }
    }
    bits = std::min(bits, width);
    const int whole = bits / 8;
    if (std::memcmp(a.data(), r.data(), size_t(whole)) != 0)
        return false;
    if (bits % 8 == 0)
        return true;
    const quint8 mask = quint8(0xff00 >> (bits % 8));
    return (a[whole] & mask) == (r[whole] & mask);
}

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
    const std::optional<IpAddress> address = ipAddress(name);
    const bool isAddress = address.has_value();
    for (const QByteArray &item : noProxy.split(',')) {
        QString entry = QString::fromUtf8(item.trimmed()).toLower();
        if (entry == u"*"_s)
            return true;
        if (entry.isEmpty())
            continue;
        if (isAddress) {
            const qsizetype slash = entry.indexOf(u'/');
            const QString base = withoutBrackets(slash < 0 ? entry : entry.left(slash));
            const std::optional<IpAddress> range = ipAddress(base);
            if (!range)
                continue;
            if (slash < 0) {
                if (sameAddress(*range, *address))
                    return true;
                continue;
            }
            bool ok = false;
            const int bits = entry.mid(slash + 1).toInt(&ok);
            if (ok && inSubnet(*address, *range, bits))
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
