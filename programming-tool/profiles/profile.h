#pragma once
// The Profile module: the default profile, and creating, reading and writing named profiles.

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
