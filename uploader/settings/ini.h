#pragma once
// INI files as the uploader uses them: section and key names match regardless of case, a missing
// file, section or key gives the caller's default, a value is the text after "=", a value longer
// than the caller's buffer is cut to the buffer size less one, and a write creates the file,
// section or key as needed, replaces the value and keeps every other line as it was. Writes
// replace the file atomically.
//
// The file's encoding is decided once, the same way for reading and writing: UTF-8 when the whole
// file is valid UTF-8 (a sequence cut off at the end counts as invalid), else Latin-1. Names and
// values are read and written in that encoding.
//
// A write changes exactly one line, or adds one key line, or adds one section with its key line
// (after a blank line), and never changes how any other line reads. So it is refused (false, the
// file untouched) when:
// - the section or key is empty, has a blank at either end, or holds a line break or a zero byte;
// - the section holds "]", or the key holds "=" or starts with "[", ";" or "#";
// - the value holds a line break or a zero byte;
// - the file's encoding cannot hold the section, key or value (Latin-1 and a character beyond it);
// - the new bytes would change the file's encoding while other text depends on it.
// A value reads back exactly as written: one with a blank at either end, or one wrapped in
// matching quotes, is stored inside double quotes, which reading takes off again.

#include <QByteArray>
#include <QString>

#include <optional>

QString ReadIniString(const QString& path, const QString& section, const QString& key,
                      const QString& defaultValue, int bufferSize);
bool WriteIniString(const QString& path, const QString& section, const QString& key,
                    const QString& value);

// The same two on a file's bytes (empty for a missing file). IniValue gives nothing when the
// section or key is missing, and the whole value otherwise. IniWithValue gives the file's new
// bytes, or nothing when the write is refused.
std::optional<QString> IniValue(const QByteArray& file, const QString& section, const QString& key);
std::optional<QByteArray> IniWithValue(const QByteArray& file, const QString& section,
                                       const QString& key, const QString& value);
