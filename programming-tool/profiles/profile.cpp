// The Profile module: the default profile, and creating, reading and writing named profiles in
// the per-user settings store. Every routine goes to the store afresh; nothing is cached.
#include "profile.h"

#include "settings_store.h"

#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kProfilesSection = QStringLiteral("Profiles");
const QString kNoDefault = QStringLiteral("NoDefault");
const QString kNoProfile = QStringLiteral("NoProfile");
const QString kTrueText = QStringLiteral("True");
const QString kFalseText = QStringLiteral("False");
const QString kGeneralSection = QStringLiteral("General");
const QString kProfileLastUsedKey = QStringLiteral("ProfileLastUsed");

using Pairs = QList<QPair<QString, QString>>;

std::function<void(const QString&)>& WarningHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

// What did not reach the store file, kept for the rest of the run, and whether the failure has
// been reported. It belongs to one store file: for another one (tests change it) it starts anew.
struct Unsaved {
    QString storeFile;
    std::map<QString, ProfileRecord> sections;  // by the name in lower case
    QStringList registrations;                  // names registered in memory only
    std::optional<QString> lastUsed;
    std::function<void(const QString&)> errorHandler;
    bool reported = false;                      // the handler has been told
};

Unsaved& Memory()
{
    static Unsaved unsaved;
    const QString file = SettingsStore::FilePath();
    if (unsaved.storeFile != file) {
        unsaved.storeFile = file;
        unsaved.sections.clear();
        unsaved.registrations.clear();
        unsaved.lastUsed.reset();
        unsaved.reported = false;
    }
    return unsaved;
}

// Store names compare without regard to letter case.
QString Folded(const QString& name)
{
    return name.toLower();
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first failed write of a run (since the handler was set) is reported; the later ones only
// add to what is kept in memory.
void ReportStoreError(const QString& why)
{
    Unsaved& memory = Memory();
    if (memory.reported)
        return;
    memory.reported = true;
    const QString text = QStringLiteral("The settings file '") + SettingsStore::FilePath()
                         + QStringLiteral("' cannot be written:\n") + why
                         + QStringLiteral("\nThe program goes on with the settings it holds in "
                                          "memory; changes are lost when it ends.");
    if (memory.errorHandler)
        memory.errorHandler(text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// One stored field: its key and how it goes to and from text.
enum class Kind { Text, Bool, Int16, Int32, UInt8 };

struct Field {
    const char* key;
    Kind kind;
    // Exactly one of these is set, matching kind.
    QString ProfileRecord::*text = nullptr;
    bool ProfileRecord::*flag = nullptr;
    int16_t ProfileRecord::*int16 = nullptr;
    int32_t ProfileRecord::*int32 = nullptr;
    uint8_t ProfileRecord::*uint8 = nullptr;
};

Field TextField(const char* key, QString ProfileRecord::*m) { return {key, Kind::Text, m}; }
Field BoolField(const char* key, bool ProfileRecord::*m) { return {key, Kind::Bool, nullptr, m}; }
Field Int16Field(const char* key, int16_t ProfileRecord::*m)
{
    return {key, Kind::Int16, nullptr, nullptr, m};
}
Field Int32Field(const char* key, int32_t ProfileRecord::*m)
{
    return {key, Kind::Int32, nullptr, nullptr, nullptr, m};
}
Field UInt8Field(const char* key, uint8_t ProfileRecord::*m)
{
    return {key, Kind::UInt8, nullptr, nullptr, nullptr, nullptr, m};
}

// The stored keys (every field but Name), in the order they are written and read.
const std::vector<Field>& Fields()
{
    static const std::vector<Field> fields = {
        Int16Field("COMPort", &ProfileRecord::COMPort),
        BoolField("COMDTREnable", &ProfileRecord::COMDTREnable),
        BoolField("COMHandshaking", &ProfileRecord::COMHandshaking),
        Int32Field("COMInBufferSize", &ProfileRecord::COMInBufferSize),
        Int32Field("COMOutBufferSize", &ProfileRecord::COMOutBufferSize),
        BoolField("COMNullDiscard", &ProfileRecord::COMNullDiscard),
        TextField("COMSettings", &ProfileRecord::COMSettings),
        TextField("IndBusyDataAddr", &ProfileRecord::IndBusyDataAddr),
        TextField("IndBusyDirAddr", &ProfileRecord::IndBusyDirAddr),
        TextField("IndBusyOpenDrainAddr", &ProfileRecord::IndBusyOpenDrainAddr),
        TextField("IndBusyMask", &ProfileRecord::IndBusyMask),
        UInt8Field("IndBusyActLev", &ProfileRecord::IndBusyActLev),
        TextField("IndFailDataAddr", &ProfileRecord::IndFailDataAddr),
        TextField("IndFailDirAddr", &ProfileRecord::IndFailDirAddr),
        TextField("IndFailOpenDrainAddr", &ProfileRecord::IndFailOpenDrainAddr),
        TextField("IndFailMask", &ProfileRecord::IndFailMask),
        UInt8Field("IndFailActLev", &ProfileRecord::IndFailActLev),
        TextField("PreLoaderFile", &ProfileRecord::PreLoaderFile),
        TextField("AMD29F0x0LoaderFile", &ProfileRecord::AMD29F0x0LoaderFile),
        TextField("AMD29F0x0ApplFile", &ProfileRecord::AMD29F0x0ApplFile),
        TextField("AMD29F0x0ApplFileOffset", &ProfileRecord::AMD29F0x0ApplFileOffset),
        TextField("AT45D0x1LoaderFile", &ProfileRecord::AT45D0x1LoaderFile),
        TextField("AT45D0x1ApplFile", &ProfileRecord::AT45D0x1ApplFile),
        TextField("AT45D0x1ApplFileOffset", &ProfileRecord::AT45D0x1ApplFileOffset),
        TextField("C167LoaderFile", &ProfileRecord::C167LoaderFile),
        TextField("C168LoaderFile", &ProfileRecord::C168LoaderFile),
        TextField("C167ApplFile", &ProfileRecord::C167ApplFile),
        TextField("C167ApplFileOffset", &ProfileRecord::C167ApplFileOffset),
        TextField("DS1994LoaderFile", &ProfileRecord::DS1994LoaderFile),
        TextField("DS1994ApplFile", &ProfileRecord::DS1994ApplFile),
        TextField("DS1994ApplFileOffset", &ProfileRecord::DS1994ApplFileOffset),
        TextField("ProcessorCode", &ProfileRecord::ProcessorCode),
    };
    return fields;
}

QString ToText(const ProfileRecord& record, const Field& field)
{
    switch (field.kind) {
    case Kind::Text: return record.*field.text;
    case Kind::Bool: return record.*field.flag ? kTrueText : kFalseText;
    case Kind::Int16: return QString::number(record.*field.int16);
    case Kind::Int32: return QString::number(record.*field.int32);
    case Kind::UInt8: return QString::number(record.*field.uint8);
    }
    return QString();
}

// Decimal text within [lo, hi]; anything else (missing, not a number, out of range) is refused.
bool ParseInteger(const QString& text, long long lo, long long hi, long long& value)
{
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

// "True"/"False" in any letter case, or a number (0 false, any other true).
bool ParseTruth(const QString& text, bool& value)
{
    const QString t = text.trimmed();
    if (t.compare(kTrueText, Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (t.compare(kFalseText, Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    bool ok = false;
    const double number = t.toDouble(&ok);
    if (!ok)
        return false;
    value = number != 0.0;
    return true;
}

// Stores text into the record's field; a number or truth value that does not parse keeps the
// field's default, so the caller always gets a complete, usable record.
void FromText(ProfileRecord& record, const Field& field, const QString& text)
{
    static const ProfileRecord defaults;
    long long n = 0;
    switch (field.kind) {
    case Kind::Text:
        record.*field.text = text;
        break;
    case Kind::Bool: {
        bool b = false;
        record.*field.flag = ParseTruth(text, b) ? b : defaults.*field.flag;
        break;
    }
    case Kind::Int16:
        record.*field.int16 = ParseInteger(text, std::numeric_limits<int16_t>::min(),
                                           std::numeric_limits<int16_t>::max(), n)
                                  ? static_cast<int16_t>(n)
                                  : defaults.*field.int16;
        break;
    case Kind::Int32:
        record.*field.int32 = ParseInteger(text, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max(), n)
                                  ? static_cast<int32_t>(n)
                                  : defaults.*field.int32;
        break;
    case Kind::UInt8:
        record.*field.uint8 = ParseInteger(text, 0, std::numeric_limits<uint8_t>::max(), n)
                                  ? static_cast<uint8_t>(n)
                                  : defaults.*field.uint8;
        break;
    }
}

void Warn(const QString& text)
{
    if (WarningHandler())
        WarningHandler()(text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

Pairs ToPairs(const ProfileRecord& record)
{
    Pairs pairs;
    for (const Field& field : Fields())
        pairs.append({QString::fromLatin1(field.key), ToText(record, field)});
    return pairs;
}

// Fills the record's stored fields from key and value pairs; keys compare without regard to case.
void FromPairs(const Pairs& pairs, ProfileRecord& record)
{
    for (const Field& field : Fields()) {
        const QString key = QString::fromLatin1(field.key);
        QString text;
        for (const auto& [k, v] : pairs) {
            if (SameName(k, key))
                text = v;
        }
        FromText(record, field, text);
    }
}

bool RegisteredInMemory(const QString& name)
{
    for (const QString& registered : Memory().registrations) {
        if (SameName(registered, name))
            return true;
    }
    return false;
}

// Registers a profile whose section is written (in the store or in memory).
bool Register(const QString& name)
{
    QString why;
    if (SettingsStore::Write(kProfilesSection, name, name, &why))
        return true;
    if (!RegisteredInMemory(name))
        Memory().registrations.append(name);
    ReportStoreError(why);
    return false;
}

// Writes a profile's section; what does not land is kept in memory.
bool WriteSection(const QString& name, const Pairs& pairs)
{
    QString why;
    if (SettingsStore::WriteMany(name, pairs, &why)) {
        Memory().sections.erase(Folded(name));
        return true;
    }
    ProfileRecord record;
    FromPairs(pairs, record);
    Memory().sections[Folded(name)] = record;
    ReportStoreError(why);
    return false;
}

// The stored keys of a profile: from memory when its last write did not land.
Pairs SectionOf(const QString& name)
{
    const auto kept = Memory().sections.find(Folded(name));
    if (kept != Memory().sections.end())
        return ToPairs(kept->second);
    return SettingsStore::ListSection(name);
}

}  // namespace

void SetProfileWarningHandler(std::function<void(const QString& text)> handler)
{
    WarningHandler() = std::move(handler);
}

void SetStoreErrorHandler(std::function<void(const QString& text)> handler)
{
    Unsaved& memory = Memory();
    memory.errorHandler = std::move(handler);
    memory.reported = false;
}

bool IsDefaultProfile(const QString& name)
{
    return SameName(name, kDefaultProfileName);
}

bool IsStoreSectionName(const QString& name)
{
    return SameName(name, kProfilesSection) || SameName(name, kGeneralSection);
}

bool CreateDefaultProfile()
{
    const QString registered = SettingsStore::Read(kProfilesSection, kDefaultProfileName, kNoDefault);
    if (registered.compare(kNoDefault, Qt::CaseInsensitive) != 0 || RegisteredInMemory(kDefaultProfileName))
        return true;
    // The section first, then its registration: a run cut short between the two writes leaves
    // the profile unregistered, and the next start writes it again whole. A section that did not
    // land is registered in memory only.
    if (!WriteProfile(kDefaultProfileName, ProfileRecord{})) {
        Memory().registrations.append(kDefaultProfileName);
        return false;
    }
    return Register(kDefaultProfileName);
}

bool CreateProfile(const QString& name)
{
    // The section first, then the registration, as for the default profile.
    if (!WriteSection(name, SectionOf(kDefaultProfileName))) {
        if (!RegisteredInMemory(name))
            Memory().registrations.append(name);
        return false;
    }
    return Register(name);
}

void ReadProfile(const QString& name, ProfileRecord& record)
{
    const QString registered = SettingsStore::Read(kProfilesSection, name, kNoProfile);
    if (registered.compare(kNoProfile, Qt::CaseInsensitive) == 0 && !RegisteredInMemory(name))
        Warn(QStringLiteral("The Profile '") + name + QStringLiteral("' is not a valid Profile!"));
    record.Name = name;
    FromPairs(SectionOf(name), record);
}

bool WriteProfile(const QString& name, const ProfileRecord& record)
{
    return WriteSection(name, ToPairs(record));
}

bool DeleteProfile(const QString& name)
{
    Unsaved& memory = Memory();
    memory.sections.erase(Folded(name));
    memory.registrations.removeIf([&name](const QString& n) { return SameName(n, name); });
    QString why;
    if (SettingsStore::DeleteKey(kProfilesSection, name, &why)
        && SettingsStore::DeleteSection(name, &why))
        return true;
    ReportStoreError(why);
    return false;
}

QStringList ProfileNames()
{
    QStringList names;
    for (const auto& [key, value] : SettingsStore::ListSection(kProfilesSection))
        names << key;
    for (const QString& name : Memory().registrations) {
        if (!names.contains(name, Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

QString LastUsedProfile()
{
    if (Memory().lastUsed)
        return *Memory().lastUsed;
    return SettingsStore::Read(kGeneralSection, kProfileLastUsedKey, QString());
}

bool SaveLastUsedProfile(const QString& name)
{
    QString why;
    if (SettingsStore::Write(kGeneralSection, kProfileLastUsedKey, name, &why)) {
        Memory().lastUsed.reset();
        return true;
    }
    Memory().lastUsed = name;
    ReportStoreError(why);
    return false;
}
