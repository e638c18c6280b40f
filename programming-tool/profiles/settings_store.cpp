// The per-user settings store, kept in one INI file per application and read and written with
// SimpleIni. Every call opens the file afresh: nothing is cached between calls, so a second
// running instance sees what the first one wrote.
//
// Writes take a lock file beside the store, read the file, change it in memory and replace it
// atomically (QSaveFile writes a temporary file and renames it over the old one), so two
// instances never lose each other's keys and a crash mid-write leaves the previous file. A write
// reports true only once the new file is in place; every step that can fail (the folder, the
// lock, reading the old file, writing, flushing and renaming the new one, a full disk included)
// ends the write with its reason.
//
// Names and values are percent-encoded where the INI format could not hold them as they are
// (see EncodeName / EncodeValue). The encoding is reversible and leaves ordinary names readable.
#include "settings_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

// Names and values go in and out as UTF-8 bytes; Qt does the conversion. The class itself is
// compiled into Debian's libsimpleini.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace {

constexpr char kStoreFileName[] = "settings.ini";
constexpr char kLockSuffix[] = ".lock";
// How long a write waits for another instance to finish its own write.
constexpr int kLockWaitMs = 10000;
// A lock older than this whose owner cannot be checked counts as left over from a crash.
constexpr int kStaleLockMs = 30000;
// A writer puts its process id into its lock file the moment it has made it. A lock file without
// a readable owner that has not changed for this long was left by a writer killed in between,
// and is taken over (if no process holds it open with a lock).
constexpr int kAbandonedLockMs = 1000;
// The wait for the lock looks for such a lock file this often.
constexpr int kLockRetryMs = 100;

// Percent-encodes one byte.
void AppendEscaped(std::string& out, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Section and key names: brackets, "=", ";", "#", "%", control characters (line breaks) and
// blanks at either end are escaped. The empty name is written as a lone "%".
std::string EncodeName(const QString& name)
{
    if (name.isEmpty())
        return "%";
    const QByteArray utf8 = name.toUtf8();
    std::string out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool atEnd = i == 0 || i == utf8.size() - 1;
        if (c == '[' || c == ']' || c == '=' || c == ';' || c == '#' || c == '%' || IsControl(c)
            || (atEnd && IsBlank(c)))
            AppendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Values: "%", control characters and blanks at either end are escaped.
std::string EncodeValue(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    std::string out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool atEnd = i == 0 || i == utf8.size() - 1;
        if (c == '%' || IsControl(c) || (atEnd && IsBlank(c)))
            AppendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes the percent-encoding. A "%" not followed by two hex digits stays as it is, so a value
// typed by hand into the file still reads back.
QString Decode(const char* text)
{
    QByteArray out;
    for (const char* p = text; *p; ++p) {
        if (*p == '%' && p[1] && p[2]) {
            const int hi = HexDigit(p[1]);
            const int lo = HexDigit(p[2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                p += 2;
                continue;
            }
        }
        out += *p;
    }
    return QString::fromUtf8(out);
}

QString DecodeName(const char* text)
{
    if (text[0] == '%' && text[1] == '\0')
        return QString();
    return Decode(text);
}

// The program whose store is used, when it is not this executable (SettingsStore::UseStoreOf).
QString& StoreOwner()
{
    static QString owner;
    return owner;
}

QString ApplicationName()
{
    if (!StoreOwner().isEmpty())
        return StoreOwner();
    QString path;
    if (QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString name = QFileInfo(path).completeBaseName();
    return name.isEmpty() ? QStringLiteral("Bramlet") : name;
}

void ConfigureIni(CSimpleIniA& ini)
{
    ini.SetUnicode(true);
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    ini.SetQuotes(false);
    ini.SetSpaces(false);
    ini.SetAllowKeyOnly(false);
}

// Loads the store file into ini. A missing or garbled file leaves ini empty, and so does one that
// cannot be read; that is false, with the reason in why.
bool LoadStore(CSimpleIniA& ini, QString* why = nullptr)
{
    ConfigureIni(ini);
    const QString path = SettingsStore::FilePath();
    if (!QFileInfo::exists(path))  // a dangling link counts as missing
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = QStringLiteral("it cannot be read: ") + file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (why)
            *why = QStringLiteral("it cannot be read: ") + file.errorString();
        return false;
    }
    file.close();
    if (ini.LoadData(data.constData(), static_cast<size_t>(data.size())) < 0)
        ini.Reset();
    return true;
}

bool Fail(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

// Makes the folder the store lives in.
bool MakeFolder(const QString& folder, QString* why)
{
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (!error)
        return true;
    return Fail(why, QStringLiteral("the folder '") + folder + QStringLiteral("' cannot be made: ")
                         + QString::fromLocal8Bit(error.message().c_str()));
}

// A lock file left by a writer that was killed between making it and writing its owner into it:
// no readable owner, unchanged for kAbandonedLockMs.
bool LooksAbandoned(const QLockFile& lock, const QString& lockPath)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application))
        return false;
    const QFileInfo info(lockPath);
    if (!info.exists())
        return false;
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
    return age >= kAbandonedLockMs;
}

// Takes the store's lock within kLockWaitMs. A lock whose owner is known and gone is taken over
// by QLockFile itself; one that names no owner is taken over as soon as it looks abandoned.
bool TakeLock(QLockFile& lock, const QString& lockPath, QString* why)
{
    const QDeadlineTimer deadline(kLockWaitMs);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (lock.tryLock(static_cast<int>(std::min<qint64>(kLockRetryMs, left))))
            return true;
        if (lock.error() != QLockFile::LockFailedError)
            break;
        if (deadline.hasExpired())
            break;
        // Removes the file only when no process holds it open with a lock.
        if (LooksAbandoned(lock, lockPath))
            lock.removeStaleLockFile();
    }
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return Fail(why, QStringLiteral("another program holds the lock file '") + lockPath
                             + QLatin1Char('\''));
    case QLockFile::PermissionError:
        return Fail(why, QStringLiteral("the lock file '") + lockPath
                             + QStringLiteral("' cannot be made: permission denied"));
    default:
        return Fail(why, QStringLiteral("the lock file '") + lockPath
                             + QStringLiteral("' cannot be made"));
    }
}

// What a change did to the store in memory.
enum class Change { None, Made, Failed };

// Lock, read, change, atomic replace.
bool ModifyStore(const std::function<Change(CSimpleIniA&)>& change, QString* why)
{
    const QString path = SettingsStore::FilePath();
    if (!MakeFolder(QFileInfo(path).absolutePath(), why))
        return false;

    const QString lockPath = path + QLatin1String(kLockSuffix);
    QLockFile lock(lockPath);
    lock.setStaleLockTime(kStaleLockMs);
    if (!TakeLock(lock, lockPath, why))
        return false;

    // A file that is there but cannot be read is never replaced: its keys would be lost.
    CSimpleIniA ini;
    if (!LoadStore(ini, why))
        return false;
    switch (change(ini)) {
    case Change::None:
        return true;
    case Change::Failed:
        return Fail(why, QStringLiteral("out of memory"));
    case Change::Made:
        break;
    }

    std::string text;
    if (ini.Save(text, false) < 0)
        return Fail(why, QStringLiteral("out of memory"));

    const QString cannot = QStringLiteral("it cannot be replaced: ");
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return Fail(why, cannot + out.errorString());
    if (out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        const QString reason = out.errorString();
        out.cancelWriting();
        return Fail(why, cannot + reason);
    }
    // The data reach the disk here; a full disk shows as a failure of this step.
    if (!out.commit())
        return Fail(why, cannot + out.errorString());
    return true;
}

}  // namespace

namespace SettingsStore {

void UseStoreOf(const QString& program)
{
    StoreOwner() = program;
}

QString FilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + ApplicationName() + QLatin1Char('/')
           + QLatin1String(kStoreFileName);
}

QString Read(const QString& section, const QString& key, const QString& fallback)
{
    CSimpleIniA ini;
    LoadStore(ini);
    const char* value = ini.GetValue(EncodeName(section).c_str(), EncodeName(key).c_str(), nullptr);
    return value ? Decode(value) : fallback;
}

bool Write(const QString& section, const QString& key, const QString& value, QString* why)
{
    const std::string s = EncodeName(section);
    const std::string k = EncodeName(key);
    const std::string v = EncodeValue(value);
    return ModifyStore(
        [&](CSimpleIniA& ini) {
            const char* old = ini.GetValue(s.c_str(), k.c_str(), nullptr);
            if (old && v == old)
                return Change::None;
            return ini.SetValue(s.c_str(), k.c_str(), v.c_str()) >= 0 ? Change::Made : Change::Failed;
        },
        why);
}

bool WriteMany(const QString& section, const QList<QPair<QString, QString>>& pairs, QString* why)
{
    const std::string s = EncodeName(section);
    return ModifyStore(
        [&](CSimpleIniA& ini) {
            Change change = Change::None;
            for (const auto& [key, value] : pairs) {
                const std::string k = EncodeName(key);
                const std::string v = EncodeValue(value);
                const char* old = ini.GetValue(s.c_str(), k.c_str(), nullptr);
                if (old && v == old)
                    continue;
                if (ini.SetValue(s.c_str(), k.c_str(), v.c_str()) < 0)
                    return Change::Failed;
                change = Change::Made;
            }
            return change;
        },
        why);
}

bool DeleteKey(const QString& section, const QString& key, QString* why)
{
    const std::string s = EncodeName(section);
    const std::string k = EncodeName(key);
    return ModifyStore(
        [&](CSimpleIniA& ini) {
            return ini.Delete(s.c_str(), k.c_str(), true) ? Change::Made : Change::None;
        },
        why);
}

bool DeleteSection(const QString& section, QString* why)
{
    const std::string s = EncodeName(section);
    return ModifyStore(
        [&](CSimpleIniA& ini) { return ini.Delete(s.c_str(), nullptr) ? Change::Made : Change::None; },
        why);
}

QList<QPair<QString, QString>> ListSection(const QString& section)
{
    CSimpleIniA ini;
    LoadStore(ini);
    const std::string s = EncodeName(section);
    CSimpleIniA::TNamesDepend keys;
    QList<QPair<QString, QString>> result;
    if (!ini.GetAllKeys(s.c_str(), keys))
        return result;
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    for (const auto& key : keys) {
        const char* value = ini.GetValue(s.c_str(), key.pItem, "");
        result.append({DecodeName(key.pItem), Decode(value)});
    }
    return result;
}

}  // namespace SettingsStore
