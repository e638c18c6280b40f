#pragma once
// Files a run reads and sends (loaders, application and hex files), and files it writes beside a
// run (traces, station logs), as both programs open them: only regular files. A FIFO, a device,
// a socket or a folder is refused at once, without a read that could wait for ever for a writer
// or never end. What is read is bounded: a file larger than the reader allows is refused.

#include <QByteArray>
#include <QString>

// Why a path cannot be read as an input: empty when it is a regular file (after following
// links). The reason names what the path is ("a FIFO (named pipe)", "a character device").
QString InputFileProblem(const QString& path);

struct InputFile {
    bool ok = false;
    bool missing = false;  // there is no such file
    bool tooLarge = false; // it holds more than maxBytes
    QByteArray bytes;      // the whole file, when ok
    QString problem;       // why not, in words: "not a regular file but a FIFO (named pipe)"
};

// Reads a regular file whole, at most maxBytes of it: the path is opened without waiting (a FIFO
// opened so never blocks), checked to be a regular file, and read to its end; one byte more than
// maxBytes refuses it, also when the file grew meanwhile.
InputFile ReadInputFile(const QString& path, qint64 maxBytes);

// Why a path cannot take a log or a trace that is appended to or written: empty when it is a
// regular file, or nothing yet whose folder exists. A link is followed only when it leads to a
// file that exists: a dangling link is refused, so that no file is made where the link points.
// A device that only swallows what it is given (/dev/null, /dev/full) is taken, since it never
// blocks; any other kind of file is refused.
QString OutputFileProblem(const QString& path);

// A text from outside (a file name, a port name) as a terminal, a log or a JSON line may show it:
// every character that is not printable (control characters, ESC and BEL among them) written as
// \xHH (or \uHHHH), a backslash as it is.
QString PrintableName(const QString& text);

// A message for a terminal or a log: PrintableName of each of its lines, the line ends (a line
// feed) kept.
QString PrintableLines(const QString& text);
