#pragma once
// ports.ini, the file each program keeps beside its settings for what it knows of its ports:
// the port map, the bootstrap entry and the board-present switch of each port, each in a
// section of its own. Whoever changes one section leaves the others as they are.

#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <QString>

#include <functional>

// Makes the file's folder, lets change write its part through QSettings and writes the file.
// False with the reason in why when the folder cannot be made or the file cannot be written.
bool ChangePortsIni(const QString& path, const std::function<void(QSettings& file)>& change,
                    QString* why = nullptr);

// A value of ports.ini as the text written after "=": a list that QSettings made of an unquoted
// comma ("1\\lines=dtr,rts", as a person writes it) is joined again with its commas.
QString PortsIniText(const QVariant& value);
