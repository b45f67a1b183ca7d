#pragma once

#include <QByteArray>

#include <cstdio>

// Writes UTF-8 text to a stream. A Windows console gets it as UTF-16 through
// WriteConsoleW: fed the bytes a few at a time, as the C library's
// unbuffered streams do, it never sees a Cyrillic letter whole and shows
// replacement marks. A pipe or a file gets the bytes as they are, on every
// system.
void writeText(FILE *stream, const QByteArray &utf8);

// Whether the stream, or the open file descriptor, is a terminal: on Windows
// a console, which the NUL device and other character devices are not.
bool isTerminal(FILE *stream);
bool isTerminal(int fileDescriptor);
