#pragma once
// Process-wide settings of the uploader and the text lookup of the language file.

#include <QString>

#include <cstdint>
#include <optional>

extern QString baseDirectory;    // working directory at start-up, ending with a separator
extern QString programIniPath;   // baseDirectory + "Quorra.ini"
extern QString languageIniPath;  // baseDirectory + language file name
extern QString customerIniPath;  // baseDirectory + customer file name

// Start-up up to showing the device chooser: port state, base directory, INI paths, port, baud.
// The base directory is the working directory, or the given folder.
void LoadStartUpSettings(const QString& baseFolder = QString());

// "Quorra.ini", and the customer file's name when the program file names none ("QX.ini").
QString ProgramIniName();
QString DefaultCustomerIniName();

// A text of the language file, read afresh at every call (buffer of 1024 characters).
QString LookupText(const QString& section, const QString& key, const QString& defaultText);
// A value of the customer file or the program file.
QString ReadCustomer(const QString& section, const QString& key, const QString& defaultValue,
                     int bufferSize = 1024);
QString ReadProgram(const QString& section, const QString& key, const QString& defaultValue,
                    int bufferSize = 1024);
bool WriteProgram(const QString& section, const QString& key, const QString& value);

// A number as stored in the INI files: leading blanks skipped, an optional sign, then decimal digits
// up to the first other character (wrapping modulo 2^32). Nothing when no digit is found.
std::optional<uint32_t> ParseLeadingNumber(const QString& text);

// The baud rates a serial line takes.
inline constexpr qulonglong kLowestBaudRate = 50;
inline constexpr qulonglong kHighestBaudRate = 4000000;
// Whether a stored rate's leading number (blanks before it passed over) is a baud rate of that
// range: no sign, not past 32 bits.
bool BaudRateInRange(const QString& text);
// Why the stored "baudrate" of the program file was not taken (LoadStartUpSettings), naming the
// file, the key and the value; empty when it was, or when it holds no number at all.
QString StoredBaudRateProblem();
