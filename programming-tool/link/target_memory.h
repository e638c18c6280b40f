#pragma once
// The memories a chip loader serves, and everything the link routines and the main window
// take from the choice of one: one table, one row per memory.

#include "profile_record.h"

#include <QString>
#include <cstdint>

// The memory a loader, erase or programming step is for.
enum class TargetMemory {
    CpuFlash = 1,       // the processor's flash
    ExternalFlash = 2,  // an external AMD29F0x0 flash
    DataFlash = 3,      // an AT45D0x1 data flash
    DS1994 = 4,
};

// How a chip loader reaches the target.
enum class LoaderMode {
    FirstLoad = 1,  // right after the bootstrap handshake: the pre-loader goes first
    Reload = 2,     // a loader runs already: the re-load command goes first
};

struct MemoryEntry {
    TargetMemory memory;
    // The chip loader (the CPU flash of an ST10F168 has its own: LoaderFileOf).
    QString ProfileRecord::*loaderFile;
    const char* loaderPrefix;         // status text before the loader file's name
    // The application file and the start address of a binary image (hex text).
    QString ProfileRecord::*applFile;
    QString ProfileRecord::*applFileOffset;
    const char* sendPrefix;           // status text before the application file's name
    // Banks erased before programming, and the status text before a bank's number.
    int eraseBanks;
    const char* erasePrefix;
};

// The row of a memory; nullptr for a value that names no memory.
const MemoryEntry* FindMemory(TargetMemory memory);

// The application-file field of a memory in a profile (of the CPU flash for a value that names
// no memory).
QString& ApplFileOf(ProfileRecord& profile, TargetMemory memory);
// The offset field of a binary image for a memory, likewise.
QString& ApplFileOffsetOf(ProfileRecord& profile, TargetMemory memory);

// The processor types a profile's ProcessorCode names, and the identification byte each answers
// the bootstrap byte with.
inline const QString kProcessorC167 = QStringLiteral("C167");
inline const QString kProcessorST10F168 = QStringLiteral("ST10F168");
inline constexpr uint8_t kIdC167 = 0xC5;
inline constexpr uint8_t kIdST10F168 = 0xD5;
// An ST10F168 (ProcessorCode exactly "ST10F168") identifies itself with its own byte and has a
// CPU flash loader of its own; any other code counts as a C167.
bool IsST10F168(const ProfileRecord& profile);
// The chip loader field a memory uses with the profile's processor (of the CPU flash for a value
// that names no memory).
QString& LoaderFileOf(ProfileRecord& profile, TargetMemory memory);
