#pragma once
// The per-user settings store: application, section, key and text value, backed on Linux by one
// INI-style file per application, $XDG_CONFIG_HOME/<executable base name>/settings.ini
// (~/.config when XDG_CONFIG_HOME is unset). Section and key names compare without regard to
// letter case. Every write replaces the file atomically under a lock, so two running instances
// never lose each other's keys. Names the file format cannot hold as they are are escaped.

#include <QList>
#include <QPair>
#include <QString>

namespace SettingsStore {

// Path of the store file of this application.
QString FilePath();
// Uses the store of the named program (its executable's base name) instead of this executable's,
// and the files kept beside it (the port map): a command-line companion reads the window
// program's. An empty name goes back to this executable's own.
void UseStoreOf(const QString& program);

QString Read(const QString& section, const QString& key, const QString& fallback);
// The writing routines return true once the change is in the file (or when there was nothing to
// change), false when it did not land; why then holds the reason, for the operator.
bool Write(const QString& section, const QString& key, const QString& value, QString* why = nullptr);
// Writes several keys of one section in a single locked, atomic replace of the file.
bool WriteMany(const QString& section, const QList<QPair<QString, QString>>& pairs,
               QString* why = nullptr);
bool DeleteKey(const QString& section, const QString& key, QString* why = nullptr);
bool DeleteSection(const QString& section, QString* why = nullptr);
// Every key and value of a section, in the order the store holds them.
QList<QPair<QString, QString>> ListSection(const QString& section);

}  // namespace SettingsStore
