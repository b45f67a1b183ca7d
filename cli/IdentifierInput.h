#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Where identifiers come from, in the order the command line names them.
struct InputSource
{
    enum class Kind { Argument, StandardInput, File };
    Kind kind = Kind::Argument;
    QString text; // the identifier, or the file's path
};

// One line of an input, without its line end.
struct InputLine
{
    enum class Kind { Identifier, Blank, NotUtf8 };
    Kind kind = Kind::Blank;
    QString identifier;
};

// A line read from a file or a pipe: a UTF-8 byte-order mark dropped when it
// opens the input, a '\r' before the '\n' dropped, blank (empty, or spaces and
// tabs only) skipped; otherwise the line as written.
InputLine decodeInputLine(QByteArrayView raw, bool firstLine);

QString sourceName(const InputSource &source);
QString notUtf8Message(const InputSource &source, qint64 lineNumber);

// Reads a regular file through once, before any check is sent: nullopt and
// the count of its identifiers, or the usage error to print. Other files
// (pipes, devices) can be read only once; they are checked as they stream.
struct FileCheck
{
    std::optional<QString> error;
    qint64 identifiers = 0;
    bool streamed = false; // not a regular file: nothing read yet
};
FileCheck checkInputFile(const QString &path);

// Identifiers of all the sources, in order, read ahead on a thread of its own
// into a queue of bounded size, so that a long pipe neither waits for its end
// nor fills the memory. start(), take() and stop() belong to the consumer's
// thread.
class IdentifierFeed final
{
public:
    static constexpr qsizetype kQueueLimit = 1024;

    enum class Take { Identifier, Wait, End, Failed };

    explicit IdentifierFeed(QList<InputSource> sources);
    ~IdentifierFeed();
    IdentifierFeed(const IdentifierFeed &) = delete;
    IdentifierFeed &operator=(const IdentifierFeed &) = delete;

    // wake runs on the reading thread whenever take() has answered Wait and an
    // identifier, the end or a failure has come since.
    void start(std::function<void()> wake);
    Take take(QString &identifier);
    // The usage error that ended the input, after take() answered Failed.
    QString failure() const;
    // No more reading, no more wake calls. A read blocked on a pipe is left to
    // finish on its own; the thread then ends.
    void stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
    QList<InputSource> m_sources;
};
