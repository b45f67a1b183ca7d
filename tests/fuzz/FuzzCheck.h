#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// A broken invariant must end the run like a crash, so that libFuzzer keeps
// the input; the message says which one.
[[noreturn]] inline void fuzzFail(const char *what, const char *file, int line, const QString &detail = {})
{
    std::fprintf(stderr, "\n*** invariant broken: %s (%s:%d)\n", what, file, line);
    if (!detail.isEmpty())
        std::fprintf(stderr, "%s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    __builtin_trap();
}

#define FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) \
            fuzzFail(#cond, __FILE__, __LINE__); \
    } while (0)

#define FUZZ_CHECK_MSG(cond, detail) \
    do { \
        if (!(cond)) \
            fuzzFail(#cond, __FILE__, __LINE__, (detail)); \
    } while (0)

// Text with every non-printable or non-ASCII unit as \uXXXX, for messages.
inline QString fuzzQuote(QStringView s)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\' && c != u'"')
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

// True when every surrogate is part of a pair.
inline bool isWellFormedUtf16(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate()) {
            if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (s[i].isLowSurrogate()) {
            return false;
        }
    }
    return true;
}
