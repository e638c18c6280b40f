// The table of the memories.

#include "target_memory.h"

namespace {

// The first row (CPU flash) doubles as the fallback row in ApplFileOf, ApplFileOffsetOf and
// LoaderFileOf. The data flash and DS1994 rows erase no banks and have an empty erase prefix.
const MemoryEntry kMemories[] = {
    {TargetMemory::CpuFlash,
     &ProfileRecord::C167LoaderFile, "C167: Sending Loader ",
     &ProfileRecord::C167ApplFile, &ProfileRecord::C167ApplFileOffset, "CPU: Sending ",
     4, "CPU: Erasing Bank "},
    {TargetMemory::ExternalFlash,
     &ProfileRecord::AMD29F0x0LoaderFile, "AMD29F0x0: Sending Loader ",
     &ProfileRecord::AMD29F0x0ApplFile, &ProfileRecord::AMD29F0x0ApplFileOffset, "AMD29F0x0: Sending ",
     8, "AMD29F0x0: Erasing Bank "},
    {TargetMemory::DataFlash,
     &ProfileRecord::AT45D0x1LoaderFile, "AT45D0x1: Sending Loader ",
     &ProfileRecord::AT45D0x1ApplFile, &ProfileRecord::AT45D0x1ApplFileOffset, "AT45D0x1: Sending ",
     0, ""},
    {TargetMemory::DS1994,
     &ProfileRecord::DS1994LoaderFile, "DS1994: Sending Loader ",
     &ProfileRecord::DS1994ApplFile, &ProfileRecord::DS1994ApplFileOffset, "DS1994: Sending ",
     0, ""},
};

}  // namespace

const MemoryEntry* FindMemory(TargetMemory memory)
{
    for (const MemoryEntry& entry : kMemories) {
        if (entry.memory == memory)
            return &entry;
    }
    return nullptr;
}

// An unknown memory falls back to row 0, so the result always refers to a field of profile and
// lives as long as profile does.
QString& ApplFileOf(ProfileRecord& profile, TargetMemory memory)
{
    const MemoryEntry* entry = FindMemory(memory);
    return profile.*(entry ? entry : &kMemories[0])->applFile;
}

QString& ApplFileOffsetOf(ProfileRecord& profile, TargetMemory memory)
{
    const MemoryEntry* entry = FindMemory(memory);
    return profile.*(entry ? entry : &kMemories[0])->applFileOffset;
}

// An exact, case-sensitive comparison, so "st10f168" counts as a C167.
bool IsST10F168(const ProfileRecord& profile)
{
    return profile.ProcessorCode == kProcessorST10F168;
}

QString& LoaderFileOf(ProfileRecord& profile, TargetMemory memory)
{
    const MemoryEntry* entry = FindMemory(memory);
    if (!entry)
        entry = &kMemories[0];
    // The ST10F168 loader replaces only the CPU flash row, and that includes the fallback for an
    // unknown memory.
    if (entry->memory == TargetMemory::CpuFlash && IsST10F168(profile))
        return profile.C168LoaderFile;
    return profile.*entry->loaderFile;
}
