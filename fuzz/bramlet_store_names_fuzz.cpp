// Names and values through Bramlet's settings store. One input holds a section name, a key and a
// value, separated by FFh bytes (which UTF-8 text never holds). Written into a fresh store file
// that already holds another section, they must read back exactly (encoding and decoding undo
// each other, also through the file), the section must list just that key, and the other section
// must stay as it was.

#include "scratch_folder.h"
#include "settings_store.h"

#include <QFile>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool rule)
{
    if (!rule)
        std::abort();
}

const QString kGuardSection = QStringLiteral("Guard");
const QString kGuardKey = QStringLiteral("Key");
const QString kGuardValue = QStringLiteral(" guard = value ");

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("XDG_CONFIG_HOME", ScratchFolder().toLocal8Bit());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\xFF');
    if (parts.size() != 3)
        return -1;  // not an input of this target
    const QString section = QString::fromUtf8(parts[0]);
    const QString key = QString::fromUtf8(parts[1]);
    const QString value = QString::fromUtf8(parts[2]);

    QFile::remove(SettingsStore::FilePath());
    Check(SettingsStore::Write(kGuardSection, kGuardKey, kGuardValue));
    Check(SettingsStore::Write(section, key, value));

    Check(SettingsStore::Read(section, key, QStringLiteral("\x01missing")) == value);
    const auto pairs = SettingsStore::ListSection(section);
    if (SameName(section, kGuardSection)) {
        if (!SameName(key, kGuardKey))
            Check(pairs.size() == 2 && pairs[1] == qMakePair(key, value));
        return 0;
    }
    Check(pairs.size() == 1 && pairs[0] == qMakePair(key, value));
    Check(SettingsStore::ListSection(kGuardSection)
          == (QList<QPair<QString, QString>>{{kGuardKey, kGuardValue}}));
    return 0;
}
