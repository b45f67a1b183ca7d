// The choice of a proxy's sign-in scheme, and Digest computed by the client.

#include "ExchangeEngine.h"
#include "ProxySignIn.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The masks below are combined with |, and one-letter names keep each table row short enough to
// read as input against result. In the expected results, O accompanies the rows where no single
// scheme is settled yet, and is absent from every answer to a 407.
constexpr unsigned long B = ProxyAuth::Basic;
constexpr unsigned long D = ProxyAuth::Digest;
constexpr unsigned long N = ProxyAuth::Negotiate;
constexpr unsigned long T = ProxyAuth::Ntlm;
constexpr unsigned long O = ProxyAuth::Only;
constexpr unsigned long P = ProxyAuth::PasswordSchemes;
// Who is logged on reaches chooseSignIn as a plain mask, so both platforms' cases run on either
// one. The T bit is the difference: beside a password, Gss expects P | N | O for an unknown proxy,
// while Sspi expects N | O.
constexpr unsigned long Gss = N;      // Linux: the user's Kerberos ticket
constexpr unsigned long Sspi = N | T; // Windows: the Windows sign-in

// RFC 7616, 3.9.1.
const QByteArray kRfcChallenge = R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=%1, )"
                                 R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", )"
                                 R"(opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")";
// Digest normally takes a fresh client nonce, which would change the response each time. Fixing it
// makes the published result reproducible.
const QByteArray kRfcCnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

} // namespace

// Qt Test pairs each slot with the one of the same name plus _data, and runs the test once per
// row. Renaming one without the other separates the test from its table.
class TestSignIn final : public QObject
{
    Q_OBJECT

private slots:
    void choosesTheScheme_data();
    void choosesTheScheme();
    void forgetsAFallbackFromATicket_data();
    void forgetsAFallbackFromATicket();
    void readsTheDigestChallenge_data();
    void readsTheDigestChallenge();
    void answersDigestAsRfc7616Does_data();
    void answersDigestAsRfc7616Does();
};

// Values are streamed in the order of the columns: eight inputs, then three expected results. Qt
// Test checks each value's type against its column when it runs, so the masks are written 0UL and
// not 0.
void TestSignIn::choosesTheScheme_data()
{
    QTest::addColumn<bool>("password");
    QTest::addColumn<unsigned long>("loggedOn");
    QTest::addColumn<unsigned long>("remembered");
    QTest::addColumn<unsigned long>("offered");
    QTest::addColumn<unsigned long>("refused");
    QTest::addColumn<bool>("challenged");
    QTest::addColumn<unsigned long>("sent");
    QTest::addColumn<bool>("sentAnswered");
    // The results start here: the schemes to send, whether to send them as the logged-on user, and
    // the refused set to carry into the next choice.
    QTest::addColumn<unsigned long>("schemes");
    QTest::addColumn<bool>("asLoggedOnUser");
    QTest::addColumn<unsigned long>("refusedAfter");

    // The first request of a check.
    QTest::newRow("neither password nor sign-in") << false << 0UL << 0UL << 0UL << 0UL << false << 0UL << false
                                                   << 0UL << false << 0UL;
    QTest::newRow("password, proxy not met yet") << true << 0UL << 0UL << 0UL << 0UL << false << 0UL << false
                                                 << (P | O) << false << 0UL;
    QTest::newRow("password and ticket, proxy not met yet") << true << Gss << 0UL << 0UL << 0UL << false << 0UL
                                                            << false << (P | N | O) << false << 0UL;
    QTest::newRow("ticket alone") << false << Gss << 0UL << 0UL << 0UL << false << 0UL << false << (N | O) << false
                                  << 0UL;
    QTest::newRow("Windows sign-in alone") << false << Sspi << 0UL << 0UL << 0UL << false << 0UL << false
                                           << (N | T | O) << false << 0UL;
    // The flag is expected true just where a Windows sign-in and a password are both at hand and
    // Negotiate is chosen. With the sign-in alone, as in the row above, it stays false.
    QTest::newRow("Windows sign-in beside a password: Negotiate first, as the user")
        << true << Sspi << 0UL << 0UL << 0UL << false << 0UL << false << (N | O) << true << 0UL;
    // Differs from the row before only in what the proxy offered: B has no bit in common with
    // Sspi, so the password schemes take over.
    QTest::newRow("Windows sign-in beside a password, proxy offered Basic only")
        << true << Sspi << 0UL << B << 0UL << false << 0UL << false << (P | O) << false << 0UL;
    // A scheme goes out alone, before any challenge, when it is both remembered and in the last
    // offer: here B & B leaves B.
    QTest::newRow("remembered Basic, offered last") << true << 0UL << B << B << 0UL << false << 0UL << false << B
                                                    << false << 0UL;
    QTest::newRow("remembered Digest, offered last") << true << 0UL << D << D << 0UL << false << 0UL << false << D
                                                     << false << 0UL;
    QTest::newRow("remembered NTLM, offered last") << true << 0UL << T << T << 0UL << false << 0UL << false << T
                                                   << false << 0UL;
    QTest::newRow("remembered ticket, Negotiate and Basic offered last")
        << true << Gss << N << (N | B) << 0UL << false << 0UL << false << N << false << 0UL;
    QTest::newRow("remembered Windows sign-in beside a password")
        << true << Sspi << N << (N | B) << 0UL << false << 0UL << false << N << true << 0UL;
    // B & D is 0, so the memory does not count. Basic carries the password merely encoded, hence
    // it must not go unasked to a proxy that last wanted Digest.
    QTest::newRow("remembered Basic, the last challenge asked for Digest: never Basic unasked")
        << true << 0UL << B << D << 0UL << false << 0UL << false << (P | O) << false << 0UL;
    QTest::newRow("remembered Basic, no challenge seen") << true << 0UL << B << 0UL << 0UL << false << 0UL << false
                                                         << (P | O) << false << 0UL;
    // N is remembered and offered, but loggedOn is 0, so nothing could produce it and the choice
    // falls back to the password.
    QTest::newRow("remembered ticket, none now") << true << 0UL << N << (N | B) << 0UL << false << 0UL << false
                                                 << (P | O) << false << 0UL;
    // Without the refusal a password and a ticket give P | N | O. The N in refused removes that
    // bit, and it is handed on unchanged in the result.
    QTest::newRow("after a refused ticket") << true << Gss << 0UL << (N | B) << N << false << 0UL << false << (P | O)
                                            << false << N;

    // A 407 to the check.
    QTest::newRow("Basic unasked, proxy now asks for Digest")
        << true << 0UL << 0UL << D << 0UL << true << B << false << D << false << 0UL;
    QTest::newRow("Basic unasked, proxy now asks for Negotiate, ticket")
        << true << Gss << 0UL << N << 0UL << true << B << false << N << false << 0UL;
    QTest::newRow("Digest unasked, proxy now asks for Negotiate, ticket")
        << true << Gss << 0UL << N << 0UL << true << D << false << N << false << 0UL;
    // Negotiate that meets a 407 enters the refused set even when the proxy no longer offers it.
    // Basic or Digest sent unasked and no longer offered leaves the set at 0, as in the rows
    // above.
    QTest::newRow("Negotiate unasked, proxy now asks for Basic")
        << true << Gss << 0UL << B << 0UL << true << N << false << B << false << N;
    QTest::newRow("NTLM unasked, proxy now asks for Digest")
        << true << 0UL << 0UL << D << 0UL << true << T << false << D << false << 0UL;
    // A Digest sent unasked may fail only because its nonce has run out, so the same scheme gets
    // one more try with the new challenge. The row where Digest had answered the challenge expects
    // 0 instead.
    QTest::newRow("Digest unasked, a new nonce") << true << 0UL << 0UL << D << 0UL << true << D << false << D << false
                                                 << 0UL;
    // Basic has no nonce that could have expired, so a second try would send the same bytes.
    // Schemes 0 means giving up.
    QTest::newRow("Basic unasked, refused") << true << 0UL << 0UL << B << 0UL << true << B << false << 0UL << false
                                            << 0UL;
    // Digest would prove the same password that was just refused in Basic, so it is not tried
    // either.
    QTest::newRow("Basic unasked, refused, Digest offered beside it")
        << true << 0UL << 0UL << (D | B) << 0UL << true << B << false << 0UL << false << 0UL;
    QTest::newRow("NTLM unasked, refused") << true << 0UL << 0UL << T << 0UL << true << T << false << 0UL << false
                                           << 0UL;
    QTest::newRow("Digest answering the challenge, refused")
        << true << 0UL << 0UL << D << 0UL << true << D << true << 0UL << false << 0UL;
    QTest::newRow("Basic answering the challenge, refused")
        << true << 0UL << 0UL << (D | B) << 0UL << true << B << true << 0UL << false << 0UL;
    // The only offer is N, and a password without a logged-on user cannot meet it, so the result
    // is 0 though nothing was refused.
    QTest::newRow("asked without credentials, a scheme the program cannot do")
        << true << 0UL << 0UL << N << 0UL << true << 0UL << false << 0UL << false << 0UL;
    // With both on offer and nothing sent yet, Digest wins because it does not put the password
    // itself on the wire.
    QTest::newRow("asked without credentials, Digest and Basic offered")
        << true << 0UL << 0UL << (D | B) << 0UL << true << 0UL << false << D << false << 0UL;
    // A failed ticket says nothing about the password, which still gets its own try. N joins the
    // refused set, so Negotiate is not picked again although it is still offered.
    QTest::newRow("no ticket: the password in Basic beside Negotiate")
        << true << Gss << 0UL << (N | B) << 0UL << true << N << true << B << false << N;
    QTest::newRow("no ticket and no password") << false << Gss << 0UL << (N | B) << 0UL << true << N << true << 0UL
                                               << false << N;
    QTest::newRow("Windows sign-in beside a password, proxy asks for Basic")
        << true << Sspi << 0UL << B << 0UL << true << 0UL << false << B << false << 0UL;
    QTest::newRow("Windows sign-in beside a password, proxy asks for Negotiate")
        << true << Sspi << 0UL << (N | B) << 0UL << true << 0UL << false << N << true << 0UL;
    // Of N | T | B, N has just failed and T is preferred to B. The flag turns false, so NTLM goes
    // out with the password and not as the Windows user.
    QTest::newRow("Windows Negotiate refused, NTLM with the password")
        << true << Sspi << 0UL << (N | T | B) << 0UL << true << N << true << T << false << N;
    // The same refusal without a password: T comes from loggedOn, and the flag is false because no
    // password competes with the sign-in.
    QTest::newRow("Windows Negotiate refused, NTLM as the user") << false << Sspi << 0UL << (N | T) << 0UL << true
                                                                 << N << true << T << false << N;
}

void TestSignIn::choosesTheScheme()
{
    QFETCH(bool, password);
    QFETCH(unsigned long, loggedOn);
    QFETCH(unsigned long, remembered);
    QFETCH(unsigned long, offered);
    QFETCH(unsigned long, refused);
    QFETCH(bool, challenged);
    QFETCH(unsigned long, sent);
    QFETCH(bool, sentAnswered);
    QFETCH(unsigned long, schemes);
    QFETCH(bool, asLoggedOnUser);
    QFETCH(unsigned long, refusedAfter);

    // The braces fill the input by position, so this order must follow its members. Two swapped
    // masks would still compile and only show up as failing rows.
    const SignInChoice choice
        = chooseSignIn({password, loggedOn, remembered, offered, refused, challenged, sent, sentAnswered});
    QCOMPARE(choice.schemes, schemes);
    QCOMPARE(choice.asLoggedOnUser, asLoggedOnUser);
    QCOMPARE(choice.refused, refusedAfter);
}

// The first three columns are what a finished sign-in leaves behind, the last is the scheme kept
// for the next check, with 0 for none.
void TestSignIn::forgetsAFallbackFromATicket_data()
{
    QTest::addColumn<unsigned long>("signedInWith");
    QTest::addColumn<unsigned long>("refused");
    QTest::addColumn<unsigned long>("offered");
    QTest::addColumn<unsigned long>("remembered");

    QTest::newRow("Digest") << D << 0UL << D << D;
    // N was refused but is still offered: N & (N | B) is not 0, so Basic is not kept. Keeping it
    // could let later checks send the password without looking for a ticket again.
    QTest::newRow("Basic after a refused ticket: the next check looks for one") << B << N << (N | B) << 0UL;
    // Here N & B is 0. The proxy has dropped Negotiate, a new ticket would not help, and Basic is
    // worth keeping.
    QTest::newRow("Basic after Negotiate, proxy now without it") << B << N << B << B;
}

void TestSignIn::forgetsAFallbackFromATicket()
{
    QFETCH(unsigned long, signedInWith);
    QFETCH(unsigned long, refused);
    QFETCH(unsigned long, offered);
    QFETCH(unsigned long, remembered);

    QCOMPARE(schemeToRemember(signedInWith, refused, offered), remembered);
}

// Each list entry is the value of one header. Rows with found false fill the remaining columns
// only because every column needs a value; the test does not compare them.
void TestSignIn::readsTheDigestChallenge_data()
{
    QTest::addColumn<QList<QByteArray>>("proxyAuthenticate");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<bool>("qopAuth");
    QTest::addColumn<bool>("stale");

    // The nonce holds + and =, so a parser that splits at each = would cut it short. The stale
    // value comes without quotes, which the parser must accept too.
    const QByteArray squid = R"(Digest realm="interop", nonce="MTc2Nj+Rk=", qop="auth", stale=false)";
    QTest::newRow("squid's") << QList<QByteArray>{squid} << true << "MTc2Nj+Rk="_ba << true << false;
    QTest::newRow("beside Basic, in headers of their own")
        << QList<QByteArray>{"Basic realm=\"interop\"", squid} << true << "MTc2Nj+Rk="_ba << true << false;
    // One header with two challenges. The comma inside "a, b" must not end the realm, the escaped
    // quote must be resolved to n"1, and TRUE must count regardless of case. With no qop given,
    // qopAuth is false.
    QTest::newRow("after Basic in one header")
        << QList<QByteArray>{R"(Basic realm="a, b", Digest nonce="n\"1", stale=TRUE)"} << true << "n\"1"_ba << false
        << true;
    // The replacement works in place, so it is done on a copy of the shared constant. The quoted
    // qop list offers auth beside auth-int, which is enough for qopAuth.
    QTest::newRow("RFC 7616, SHA-256") << QList<QByteArray>{QByteArray(kRfcChallenge).replace("%1", "SHA-256")}
                                       << true << "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v"_ba << true << false;
    QTest::newRow("SHA-512-256: libcurl's") << QList<QByteArray>{QByteArray(kRfcChallenge).replace("%1", "SHA-512-256")}
                                            << false << QByteArray() << false << false;
    // Without auth in the qop list the challenge is reported as not found, although it has a realm
    // and a nonce.
    QTest::newRow("auth-int only: libcurl's") << QList<QByteArray>{R"(Digest realm="r", nonce="n", qop="auth-int")"}
                                              << false << QByteArray() << false << false;
    QTest::newRow("no nonce") << QList<QByteArray>{R"(Digest realm="r")"} << false << QByteArray() << false << false;
    QTest::newRow("Negotiate") << QList<QByteArray>{"Negotiate"} << false << QByteArray() << false << false;
}

void TestSignIn::readsTheDigestChallenge()
{
    QFETCH(QList<QByteArray>, proxyAuthenticate);
    QFETCH(bool, found);
    QFETCH(QByteArray, nonce);
    QFETCH(bool, qopAuth);
    QFETCH(bool, stale);

    const std::optional<DigestChallenge> challenge = digestChallenge(proxyAuthenticate);
    QCOMPARE(challenge.has_value(), found);
    // An empty optional must not be dereferenced, and a row that expects no challenge has nothing
    // more to check.
    if (!found)
        return;
    QCOMPARE(challenge->nonce, nonce);
    QCOMPARE(challenge->qopAuth, qopAuth);
    QCOMPARE(challenge->stale, stale);
}

void TestSignIn::answersDigestAsRfc7616Does_data()
{
    QTest::addColumn<QByteArray>("algorithm");
    QTest::addColumn<QByteArray>("response");

    // The two rows share every input except the algorithm, which changes the hash and its length:
    // 32 hex digits for MD5, 64 for SHA-256.
    QTest::newRow("MD5") << "MD5"_ba << "8ca523f5e9506fed4657c9700eebdbec"_ba;
    QTest::newRow("SHA-256") << "SHA-256"_ba << "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"_ba;
}

void TestSignIn::answersDigestAsRfc7616Does()
{
    QFETCH(QByteArray, algorithm);
    QFETCH(QByteArray, response);

    // The challenge goes through the real parser, so this test also covers the realm and opaque
    // values, which the parsing test does not compare.
    const auto challenge = digestChallenge({QByteArray(kRfcChallenge).replace("%1", algorithm)});
    QVERIFY(challenge);
    // The 1 is the count of uses of this nonce and must come out as eight digits, nc=00000001. It
    // is part of what is hashed, so another count would change the response.
    const QByteArray value = digestAuthorization(*challenge, u"Mufasa"_s, u"Circle of Life"_s, "GET",
                                                 "/dir/index.html", 1, kRfcCnonce);
    // The whole header value is compared, so the order of the fields and their quoting count as
    // well: nc, qop and algorithm stand without quotes, and opaque returns exactly as received.
    QCOMPARE(value, R"(Digest username="Mufasa", realm="http-auth@example.org", )"
                    R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", uri="/dir/index.html", )"
                    R"(cnonce="f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", nc=00000001, qop=auth, )"
                    R"(response=")"_ba + response + R"(", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS", )"
                    R"(algorithm=)"_ba + algorithm);
}

// The tested functions get all they need as arguments, so no application object or event loop is
// created. The moc output is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestSignIn)
#include "tst_signin.moc"
