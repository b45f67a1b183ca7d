/*
 * Sends text to a stream by a route that depends on what is behind its descriptor. On Windows
 * consoleOf() decides this for both isTerminal() and writeText().
 */
#include "ConsoleText.h"

#include <QString>

#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
// GetConsoleMode() succeeds only on console handles, so a file or a pipe gives nullptr.
HANDLE consoleOf(int fileDescriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fileDescriptor));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}
#endif

} // namespace

bool isTerminal(int fileDescriptor)
{
#ifdef Q_OS_WIN
    return consoleOf(fileDescriptor) != nullptr;
#else
    return isatty(fileDescriptor) != 0;
#endif
}

bool isTerminal(FILE *stream)
{
    return isTerminal(fileno(stream));
}

void writeText(FILE *stream, const QByteArray &utf8)
{
#ifdef Q_OS_WIN
    if (HANDLE console = consoleOf(_fileno(stream))) {
        // What the stream still holds goes first.
        std::fflush(stream);
        const QString text = QString::fromUtf8(utf8);
        auto data = reinterpret_cast<const wchar_t *>(text.utf16());
        DWORD left = static_cast<DWORD>(text.size());
        DWORD written = 0;
        // A call may take only part of the text: if 6 of 10 units are written, the next pass sends
        // the last 4. An error or no progress ends the loop.
        while (left > 0 && WriteConsoleW(console, data, left, &written, nullptr) && written > 0) {
            data += written;
            left -= written;
        }
        return;
    }
#endif
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
}
