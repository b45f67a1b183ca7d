/*
 * Decides which credentials a request to a proxy carries, and builds the Digest answer when the
 * program computes it itself. chooseSignIn() is asked before a check's first request on a route
 * and again after each 407 that may be answered; the caller carries the refused bits from one call
 * to the next. On the Digest side, digestChallenge() parses the proxy's headers into a
 * DigestChallenge, which the caller keeps with a use count, and digestAuthorization() turns it
 * into a header value for one request. No state is held here.
 */
#include "ProxySignIn.h"

#include "ExchangeEngine.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

unsigned long bestScheme(unsigned long schemes)
{
    // The result is one bit or 0, so bestScheme(x) == x with x nonzero tests that x holds a single
    // scheme. Digest and Basic together give Digest.
    for (unsigned long scheme : {ProxyAuth::Negotiate, ProxyAuth::Digest, ProxyAuth::Ntlm, ProxyAuth::Basic}) {
        if (schemes & scheme)
            return scheme;
    }
    return 0;
}

SignInChoice chooseSignIn(const SignInSituation &s)
{
    // Only SSPI (Windows) signs in to NTLM as the logged-on user; there
    // Negotiate would take the name and password given, so beside a
    // password it goes as the logged-on user (a domain desk's Windows
    // sign-in). GSS-API (Linux) takes the user's ticket whatever the name:
    // a proxy that offers Negotiate gets the ticket, never the password in
    // Basic.
    const bool sspi = (s.loggedOn & ProxyAuth::Ntlm) != 0;
    const unsigned long negotiate = s.loggedOn & ProxyAuth::Negotiate;
    const bool negotiateAsLoggedOn = s.password && sspi && negotiate != 0;
    // Without a password only the system's own sign-in is left.
    const unsigned long usable = s.password ? ProxyAuth::PasswordSchemes | negotiate : s.loggedOn;

    SignInChoice choice;
    choice.refused = s.refused;
    if (s.challenged) {
        if (s.sent & ProxyAuth::PasswordSchemes) {
            // The password answered the proxy's own challenge, or would go
            // again as it went; only Digest sent unasked (an old nonce)
            // answers once more, with the nonce just given.
            if (s.sentAnswered || (s.sent != ProxyAuth::Digest && (s.offered & s.sent)))
                return choice;
        }
        // Marked before the choice below, so that a failed ticket gives way: with Negotiate and
        // Basic offered and a password at hand, Basic is next. Without a password nothing is left,
        // and schemes 0 ends the check.
        if (s.sent == ProxyAuth::Negotiate)
            choice.refused |= ProxyAuth::Negotiate;
        choice.schemes = bestScheme(s.offered & usable & ~choice.refused);
        choice.asLoggedOnUser = choice.schemes == ProxyAuth::Negotiate && negotiateAsLoggedOn;
        return choice;
    }
    const unsigned long open = usable & ~s.refused;
    if (open == 0)
        return choice;
    // From here on it is the check's first request on the route. The remembered scheme goes
    // without ProxyAuth::Only, that is unasked, so it must be a single bit that the last challenge
    // still offered.
    const unsigned long remembered = s.remembered & open & s.offered;
    if (remembered != 0 && bestScheme(remembered) == remembered) {
        choice.schemes = remembered;
        choice.asLoggedOnUser = remembered == ProxyAuth::Negotiate && negotiateAsLoggedOn;
        return choice;
    }
    // One hop carries either the logged-on user's sign-in or the password, not both, so Negotiate
    // goes alone here. With offered 0 no challenge has been seen and the ticket gets the first
    // chance; a last challenge without Negotiate leads to the password below.
    if (negotiateAsLoggedOn && (open & ProxyAuth::Negotiate)
        && (s.offered == 0 || (s.offered & ProxyAuth::Negotiate))) {
        choice.schemes = ProxyAuth::Negotiate | ProxyAuth::Only;
        choice.asLoggedOnUser = true;
        return choice;
    }
    const unsigned long withPassword = open & ~(negotiateAsLoggedOn ? ProxyAuth::Negotiate : 0);
    if (withPassword != 0)
        choice.schemes = withPassword | ProxyAuth::Only;
    return choice;
}

unsigned long schemeToRemember(unsigned long signedInWith, unsigned long refused, unsigned long offered)
{
    // Say the ticket was refused and Basic then worked: remembering Basic would send the password
    // unasked next time, and the ticket would not be tried. With 0 the proxy asks first.
    if ((refused & ProxyAuth::Negotiate) && (offered & ProxyAuth::Negotiate))
        return 0;
    return signedInWith;
}

namespace {

bool isTokenChar(char c)
{
    return c > ' ' && c < 127 && !QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c);
}

// RFC 9110's auth-params from at, up to the next challenge or the end.
QList<std::pair<QByteArray, QByteArray>> authParams(QByteArrayView text, qsizetype at)
{
    QList<std::pair<QByteArray, QByteArray>> params;
    const auto skipSpace = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    };
    for (;;) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ','))
            ++at;
        const qsizetype nameAt = at;
        while (at < text.size() && isTokenChar(text[at]))
            ++at;
        const QByteArray name = text.sliced(nameAt, at - nameAt).toByteArray().toLower();
        skipSpace();
        // A name without "=" is the next scheme: in realm="a", nonce="b", Basic realm="c" the
        // reading stops after Basic, so Basic's realm cannot replace Digest's.
        if (name.isEmpty() || at >= text.size() || text[at] != '=')
            return params; // the next challenge's scheme, or the end
        ++at;
        skipSpace();
        QByteArray value;
        if (at < text.size() && text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                // The backslash is dropped and the character after it kept, since the hashes are
                // taken over the unescaped text; quoted() puts the escapes back.
                if (text[at] == '\\' && at + 1 < text.size())
                    ++at;
                value += text[at];
            }
            ++at;
        } else {
            const qsizetype valueAt = at;
            while (at < text.size() && isTokenChar(text[at]))
                ++at;
            value = text.sliced(valueAt, at - valueAt).toByteArray();
        }
        params.append({name, value});
    }
}

// Where a Digest challenge starts in one Proxy-Authenticate value, or -1.
qsizetype digestAt(QByteArrayView value)
{
    for (qsizetype at = 0; at + 7 <= value.size(); ++at) {
        // Digest may follow another challenge in the same value, hence the space or comma before
        // it; the result points just past "Digest ", where authParams() begins.
        if ((at == 0 || value[at - 1] == ' ' || value[at - 1] == ',')
            && value.sliced(at, 7).compare("Digest ", Qt::CaseInsensitive) == 0)
            return at + 7;
    }
    return -1;
}

std::optional<QCryptographicHash::Algorithm> hashOf(const QByteArray &algorithm)
{
    const QByteArray name = algorithm.toUpper();
    // The -SESS forms use the same hash; they differ only in HA1, see digestAuthorization().
    if (name.isNull() || name == "MD5" || name == "MD5-SESS")
        return QCryptographicHash::Md5;
    if (name == "SHA-256" || name == "SHA-256-SESS")
        return QCryptographicHash::Sha256;
    return std::nullopt;
}

QByteArray quoted(const QByteArray &value)
{
    QByteArray out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

std::optional<DigestChallenge> digestChallenge(const QList<QByteArray> &proxyAuthenticate)
{
    for (const QByteArray &value : proxyAuthenticate) {
        const qsizetype at = digestAt(value);
        if (at < 0)
            continue;
        DigestChallenge challenge;
        bool qop = false;
        for (const auto &[name, param] : authParams(value, at)) {
            if (name == "realm")
                challenge.realm = param;
            else if (name == "nonce")
                challenge.nonce = param;
            else if (name == "opaque")
                challenge.opaque = param;
            else if (name == "algorithm")
                challenge.algorithm = param;
            else if (name == "stale")
                challenge.stale = param.compare("true", Qt::CaseInsensitive) == 0;
            else if (name == "userhash")
                challenge.userhash = param.compare("true", Qt::CaseInsensitive) == 0;
            else if (name == "qop") {
                // Tells an absent qop, which is answered in the older form, from one that lacks
                // auth: "auth-int" alone is passed over, "auth-int, auth" is accepted.
                qop = true;
                for (const QByteArray &option : param.split(','))
                    challenge.qopAuth = challenge.qopAuth || option.trimmed().compare("auth", Qt::CaseInsensitive) == 0;
            }
        }
        // An unanswerable challenge does not end the search: a SHA-512-256 value followed by an
        // MD5 one yields the MD5 challenge.
        if (challenge.nonce.isEmpty() || !hashOf(challenge.algorithm) || (qop && !challenge.qopAuth))
            continue;
        return challenge;
    }
    return std::nullopt;
}

QByteArray digestAuthorization(const DigestChallenge &challenge, const QString &user, const QString &password,
                               const QByteArray &method, const QByteArray &uri, quint32 nc, const QByteArray &cnonce)
{
    const QCryptographicHash::Algorithm algorithm = hashOf(challenge.algorithm).value_or(QCryptographicHash::Md5);
    // Hex text, not raw bytes: the digests are joined as text into the next hash.
    const auto h = [algorithm](const QByteArray &data) { return QCryptographicHash::hash(data, algorithm).toHex(); };
    const QByteArray name = user.toUtf8();
    // Eight hex digits, so a tenth use is 0000000a. The same text goes into the hash and the
    // header, as the proxy computes the response from what it receives.
    const QByteArray count = QByteArray::number(nc, 16).rightJustified(8, '0');
    QByteArray ha1 = h(name + ':' + challenge.realm + ':' + password.toUtf8());
    // Binds HA1 to this nonce and cnonce, on top of the hash of name, realm and password.
    if (challenge.algorithm.toUpper().endsWith("-SESS"))
        ha1 = h(ha1 + ':' + challenge.nonce + ':' + cnonce);
    const QByteArray ha2 = h(method + ':' + uri);
    const QByteArray response = challenge.qopAuth
        ? h(ha1 + ':' + challenge.nonce + ':' + count + ':' + cnonce + ":auth:" + ha2)
        : h(ha1 + ':' + challenge.nonce + ':' + ha2);

    // With userhash only the name sent is hashed; HA1 above is still made from the plain name.
    QByteArray value = "Digest username=" + quoted(challenge.userhash ? h(name + ':' + challenge.realm) : name)
        + ", realm=" + quoted(challenge.realm) + ", nonce=" + quoted(challenge.nonce) + ", uri=" + quoted(uri);
    if (challenge.qopAuth)
        value += ", cnonce=" + quoted(cnonce) + ", nc=" + count + ", qop=auth";
    value += ", response=" + quoted(response);
    // Optional parameters are returned only when the proxy sent them, with algorithm in the
    // proxy's own spelling.
    if (!challenge.opaque.isNull())
        value += ", opaque=" + quoted(challenge.opaque);
    if (!challenge.algorithm.isNull())
        value += ", algorithm=" + challenge.algorithm;
    if (challenge.userhash)
        value += ", userhash=true";
    return value;
}
