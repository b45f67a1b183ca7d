/*
 * Turns arguments, standard input and files into one ordered run of identifiers. readLines()
 * passes raw lines through decodeInputLine(); checkInputFile() uses it to count a file's
 * identifiers, and IdentifierFeed to fill a queue from a detached thread. That thread and the
 * consumer share a State: the thread waits on roomLeft while the queue is full, whereas take()
 * does not wait for input but records that it found none, and the next arrival calls wake.
 */
#include "IdentifierInput.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(QByteArrayView line)
{
    for (char c : line) {
        if (c != ' ' && c != '\t')
            return false;
    }
    return true;
}

} // namespace

InputLine decodeInputLine(QByteArrayView raw, bool firstLine)
{
    // The order matters: "AB\r\n" loses both characters only if '\n' goes first. A last line
    // without '\n' still loses its '\r'.
    if (raw.endsWith('\n'))
        raw.chop(1);
    if (raw.endsWith('\r'))
        raw.chop(1);
    // Done before the blank test, so a first line holding nothing but the mark counts as blank.
    if (firstLine && raw.startsWith(kUtf8Bom))
        raw = raw.sliced(kUtf8Bom.size());
    if (isBlank(raw))
        return {};
    // Stateless and keeping a leading U+FEFF: only the input's own first
    // line may lose a byte-order mark, and that was done above.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Decoding happens in this conversion to QString, so hasError() means something only after it.
    // Being stateless, the decoder also counts a sequence cut off at the end as an error.
    QString text = decoder(raw);
    if (decoder.hasError())
        return {InputLine::Kind::NotUtf8, {}};
    return {InputLine::Kind::Identifier, std::move(text)};
}

QString sourceName(const InputSource &source)
{
    if (source.kind == InputSource::Kind::StandardInput)
        return u"стандартный ввод"_s;
    return u"файл «%1»"_s.arg(source.text);
}

QString notUtf8Message(const InputSource &source, qint64 lineNumber)
{
    QString where = sourceName(source);
    where[0] = where[0].toUpper();
    return u"%1, строка %2: текст не в кодировке UTF-8."_s.arg(where).arg(lineNumber);
}

namespace {

QString unreadableMessage(const InputSource &source, const QFile &file)
{
    if (source.kind == InputSource::Kind::StandardInput)
        return u"Не удалось прочитать стандартный ввод: %1."_s.arg(file.errorString());
    return u"Не удалось прочитать файл «%1»: %2."_s.arg(source.text, file.errorString());
}

bool openSource(const InputSource &source, QFile &file)
{
    if (source.kind == InputSource::Kind::StandardInput)
        return file.open(stdin, QIODevice::ReadOnly);
    file.setFileName(source.text);
    return file.open(QIODevice::ReadOnly);
}

// Reads a source line by line; each() returns false to stop. Returns the
// usage error that ended it, if any.
template<typename Each>
std::optional<QString> readLines(const InputSource &source, Each each)
{
    QFile file;
    if (source.kind == InputSource::Kind::File && !QFileInfo::exists(source.text))
        return u"Файл «%1» не найден."_s.arg(source.text);
    if (!openSource(source, file))
        return unreadableMessage(source, file);
    qint64 lineNumber = 0;
    while (true) {
        const QByteArray raw = file.readLine();
        // A blank line still carries its '\n', so an empty result means the end or a read error,
        // and error() tells which.
        if (raw.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return unreadableMessage(source, file);
            return std::nullopt;
        }
        ++lineNumber;
        InputLine line = decodeInputLine(raw, lineNumber == 1);
        if (line.kind == InputLine::Kind::NotUtf8)
            return notUtf8Message(source, lineNumber);
        // Blank lines are skipped but counted, which keeps line numbers true to the file. A stop
        // asked for by each() returns nullopt just like the end, so the caller must know itself
        // which it was.
        if (line.kind == InputLine::Kind::Identifier && !each(std::move(line.identifier)))
            return std::nullopt;
    }
}

} // namespace

FileCheck checkInputFile(const QString &path)
{
    FileCheck check;
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        check.streamed = true;
        return check;
    }
    if (info.isDir()) {
        check.error = u"Не удалось прочитать файл «%1»: это папка."_s.arg(path);
        return check;
    }
    // A missing path gets here too and is reported by readLines(). On an error the count covers
    // only the lines before it.
    check.error = readLines({InputSource::Kind::File, path}, [&check](QString &&) {
        ++check.identifiers;
        return true;
    });
    return check;
}

// Owned jointly by the feed and the reading thread, so it lasts until both are done with it. Once
// the thread runs, the mutex guards every field.
struct IdentifierFeed::State
{
    std::mutex mutex;
    std::condition_variable roomLeft;
    std::deque<QString> queue;
    std::function<void()> wake;
    std::optional<QString> failure;
    bool ended = false;
    bool stopped = false;
    // Set when take() answers Wait and cleared by the wake call, so a hundred identifiers arriving
    // before the consumer returns cause one call.
    bool consumerWaiting = false;

    // With the mutex held.
    void wakeConsumer()
    {
        // wake runs under the mutex, so it must not call take() or stop() directly, which would
        // lock it again. In return, no wake call is running once stop() has returned.
        if (consumerWaiting && wake) {
            consumerWaiting = false;
            wake();
        }
    }
};

IdentifierFeed::IdentifierFeed(QList<InputSource> sources)
    : m_state(std::make_shared<State>())
    , m_sources(std::move(sources))
{
}

IdentifierFeed::~IdentifierFeed()
{
    stop();
}

void IdentifierFeed::start(std::function<void()> wake)
{
    m_state->wake = std::move(wake);
    // The arguments before the first file or stream are in the queue at
    // once: the first check need not wait for a thread to start and hand
    // them over, and arguments alone start none.
    QList<InputSource> sources = m_sources;
    // Of 1500 leading arguments, 1024 are queued here and 476 are left to the thread. No lock is
    // needed before it starts.
    qsizetype queued = 0;
    while (queued < sources.size() && sources[queued].kind == InputSource::Kind::Argument
           && static_cast<qsizetype>(m_state->queue.size()) < kQueueLimit)
        m_state->queue.push_back(sources[queued++].text);
    sources.remove(0, queued);
    if (sources.isEmpty()) {
        m_state->ended = true;
        return;
    }
    // Detached: a read blocked on a terminal or a pipe must not hold up the
    // end of the program after an interruption.
    std::thread([state = m_state, sources = std::move(sources)] {
        const auto push = [&state](QString &&identifier) {
            std::unique_lock lock(state->mutex);
            // The wait also ends on stopped; otherwise a thread facing a full queue would sleep
            // forever after stop().
            state->roomLeft.wait(lock, [&] { return state->stopped || state->queue.size() < kQueueLimit; });
            if (state->stopped)
                return false;
            state->queue.push_back(std::move(identifier));
            state->wakeConsumer();
            return true;
        };
        std::optional<QString> failure;
        for (const InputSource &source : sources) {
            if (source.kind == InputSource::Kind::Argument) {
                if (!push(QString(source.text)))
                    return;
                continue;
            }
            failure = readLines(source, push);
            if (failure)
                break;
            // readLines() returns nullopt both at the end of a source and when push refused, so
            // the flag decides whether to go on.
            if (std::lock_guard lock(state->mutex); state->stopped)
                return;
        }
        // The failure and the end are set under one lock, so take() cannot see the end without its
        // reason.
        std::lock_guard lock(state->mutex);
        state->failure = std::move(failure);
        state->ended = true;
        state->wakeConsumer();
    }).detach();
}

IdentifierFeed::Take IdentifierFeed::take(QString &identifier)
{
    std::lock_guard lock(m_state->mutex);
    // The queue is emptied before the end or a failure is reported, so identifiers read ahead of a
    // bad line are still delivered.
    if (!m_state->queue.empty()) {
        identifier = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        m_state->roomLeft.notify_one();
        return Take::Identifier;
    }
    if (m_state->ended)
        return m_state->failure ? Take::Failed : Take::End;
    m_state->consumerWaiting = true;
    return Take::Wait;
}

QString IdentifierFeed::failure() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->failure.value_or(QString());
}

// Sets the flag before waking the thread, whose push then returns false. Identifiers still queued
// are discarded.
void IdentifierFeed::stop()
{
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->wake = nullptr;
    m_state->queue.clear();
    m_state->roomLeft.notify_all();
}
