/*
 * Reads lines from a file in 16 KiB chunks, or from bytes already in memory. GetByte and PeekByte
 * refill the buffer through Fill when it runs dry, and eof_ ends refilling. Next strips the line
 * end and records its length and the line number.
 */
#include "line_reader.h"

namespace {
constexpr qint64 kChunkSize = 16 * 1024;
constexpr char kCR = '\r';
constexpr char kLF = '\n';
}  // namespace

LineReader::LineReader(const QString& fileName) : file_(fileName) {}

// eof_ starts true, so Fill never reads the unopened file and the given bytes are the only chunk.
LineReader::LineReader(const QByteArray& bytes) : inMemory_(true), chunk_(bytes), eof_(true) {}

bool LineReader::Open()
{
    return inMemory_ || file_.open(QIODevice::ReadOnly);
}

QString LineReader::ErrorString() const
{
    return file_.errorString();
}

qint64 LineReader::Size() const
{
    return inMemory_ ? chunk_.size() : file_.size();
}

bool LineReader::Fill()
{
    if (eof_)
        return false;
    // A short read still counts as data; only an empty read sets eof_.
    chunk_ = file_.read(kChunkSize);
    pos_ = 0;
    if (chunk_.isEmpty()) {
        eof_ = true;
        return false;
    }
    return true;
}

int LineReader::GetByte()
{
    if (pos_ >= chunk_.size() && !Fill())
        return -1;
    return static_cast<unsigned char>(chunk_[pos_++]);
}

int LineReader::PeekByte()
{
    if (pos_ >= chunk_.size() && !Fill())
        return -1;
    return static_cast<unsigned char>(chunk_[pos_]);
}

bool LineReader::Next(QByteArray& line)
{
    line.clear();
    lineEnd_ = 0;
    if (tooLong_)
        return false;
    int c = GetByte();
    if (c < 0)
        return false;
    ++lineNumber_;
    while (c >= 0) {
        if (c == kLF) {
            lineEnd_ = 1;
            break;
        }
        if (c == kCR) {
            lineEnd_ = 1;
            // Peek rather than get, so a lone CR leaves the next line's first byte unread: "a\rb"
            // gives "a" with end length 1.
            if (PeekByte() == kLF) {
                GetByte();
                lineEnd_ = 2;
            }
            break;
        }
        // The byte read here is dropped, and tooLong_ makes the next call return false.
        if (line.size() == kMaxLineLength) {
            tooLong_ = true;
            break;
        }
        line.append(static_cast<char>(c));
        c = GetByte();
    }
    return true;
}
