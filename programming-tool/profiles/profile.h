#pragma once
// The Profile module: the default profile, and creating, reading, writing, listing and deleting
// named profiles. It alone knows how profiles lie in the settings store: section "Profiles"
// registers them, each has a section of its own, and section "General" holds ProfileLastUsed.

#include "profile_record.h"

#include <QString>
#include <QStringList>
#include <functional>

// Shows ReadProfile's warning for an unregistered name; the main window titles it with its
// caption. Without one set, the warning goes to standard error.
void SetProfileWarningHandler(std::function<void(const QString& text)> handler);
// Tells the operator that the settings store cannot be written, with a text that names the
// settings file and the reason. Called once: at the first write that fails after the handler was
// set. Without one set, the text goes to standard error.
void SetStoreErrorHandler(std::function<void(const QString& text)> handler);

// The profile written on first run; the main window saves its settings under this name, and it
// cannot be deleted.
inline const QString kDefaultProfileName = QStringLiteral("Default");
// Whether a name is the default profile's (store names compare without regard to letter case).
bool IsDefaultProfile(const QString& name);
// Whether a name is one of the store's own sections, which no profile may take: a profile
// "Profiles" would list its keys as profiles, and deleting it would unregister every profile.
bool IsStoreSectionName(const QString& name);

// Every routine that writes goes on when the store cannot be written: what did not reach the
// store is kept in memory for the rest of the run and read from there (the first run with a store
// that cannot be written works with the built-in defaults), and the failure is reported once.
// The writing routines return true when their change is in the store.
bool CreateDefaultProfile();
bool CreateProfile(const QString& name);
void ReadProfile(const QString& name, ProfileRecord& record);
bool WriteProfile(const QString& name, const ProfileRecord& record);
// Removes a profile's registration and its section.
bool DeleteProfile(const QString& name);
// The registered profile names, in the store's order.
QStringList ProfileNames();
// ProfileLastUsed of section "General"; the empty text when it is missing.
QString LastUsedProfile();
bool SaveLastUsedProfile(const QString& name);
