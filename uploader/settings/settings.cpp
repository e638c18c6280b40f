// Start-up settings of the uploader and the lookups in its three INI files.
#include "settings.h"

#include "input_file.h"

#include "ini.h"
#include "port.h"

#include <QDir>
#include <algorithm>
#include <QFileInfo>

// Empty until LoadStartUpSettings sets them; every reader and writer below takes its path from
// these at each call, so a lookup made before start-up gets an empty path.
QString baseDirectory;
QString programIniPath;
QString languageIniPath;
QString customerIniPath;

namespace {

const char kProgramIniName[] = "Quorra.ini";
const char kSectionIniFiles[] = "INIFiles";
const char kSectionComSettings[] = "ComSettings";
const char kKeyLanguage[] = "language";
const char kKeyCustomer[] = "customer";
const char kKeyComport[] = "comport";
const char kKeyBaudrate[] = "baudrate";
const char kDefaultLanguageFile[] = "US.ini";
const char kDefaultCustomerFile[] = "QX.ini";
const char kDefaultComport[] = "1";
const char kDefaultBaudrate[] = "19200";
constexpr int kTextBufferSize = 1024;
constexpr int kComportBufferSize = 2048;

// Filled only when a stored baud rate has digits but fails BaudRateInRange; StoredBaudRateProblem
// hands it out.
QString storedBaudRateProblem;

}  // namespace

QString ProgramIniName()
{
    return QString::fromLatin1(kProgramIniName);
}

QString DefaultCustomerIniName()
{
    return QString::fromLatin1(kDefaultCustomerFile);
}

// Skips the six ASCII white-space characters, takes one sign, then decimal digits up to the first
// other character, ignoring the rest. "  12ab" gives 12, "-5" gives 4294967291, "4294967297" wraps
// to 1, and "", "+" or "x9" give nothing.
std::optional<uint32_t> ParseLeadingNumber(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t') ||
                               text[i] == QLatin1Char('\n') || text[i] == QLatin1Char('\r') ||
                               text[i] == QLatin1Char('\v') || text[i] == QLatin1Char('\f')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    uint32_t value = 0;
    bool anyDigit = false;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i].unicode() - '0');  // wraps, never UB
        anyDigit = true;
    }
    if (!anyDigit)
        return std::nullopt;
    return negative ? 0u - value : value;
}

void LoadStartUpSettings(const QString& baseFolder)
{
    InitPort();

    // An empty folder means the process's current directory at the time of this call.
    const QDir base = baseFolder.isEmpty() ? QDir::current() : QDir(baseFolder);
    // absolutePath drops the file name and makes a relative folder absolute, so "cfg" under
    // /home/x gives /home/x/cfg; the check below adds the separator only when it is missing, so a
    // root folder stays "/".
    baseDirectory = QFileInfo(base, QString::fromLatin1(kProgramIniName)).absolutePath();
    if (!baseDirectory.endsWith(QLatin1Char('/')))
        baseDirectory += QLatin1Char('/');
    programIniPath = baseDirectory + QString::fromLatin1(kProgramIniName);

    // The file names from [INIFiles] are appended to baseDirectory unchanged, with US.ini and
    // QX.ini when the keys are absent.
    languageIniPath = baseDirectory + ReadProgram(QString::fromLatin1(kSectionIniFiles),
                                                  QString::fromLatin1(kKeyLanguage),
                                                  QString::fromLatin1(kDefaultLanguageFile));
    customerIniPath = baseDirectory + ReadProgram(QString::fromLatin1(kSectionIniFiles),
                                                  QString::fromLatin1(kKeyCustomer),
                                                  QString::fromLatin1(kDefaultCustomerFile));

    const auto port = ParseLeadingNumber(ReadProgram(QString::fromLatin1(kSectionComSettings),
                                                     QString::fromLatin1(kKeyComport),
                                                     QString::fromLatin1(kDefaultComport),
                                                     kComportBufferSize));
    // Only the low eight bits are kept: "257" gives 1 and "-1" gives 255. A text without digits
    // leaves portNumber as it was.
    if (port)
        portState.portNumber = static_cast<uint8_t>(*port & 0xFFu);

    const auto baud = ParseLeadingNumber(ReadProgram(QString::fromLatin1(kSectionComSettings),
                                                     QString::fromLatin1(kKeyBaudrate),
                                                     QString::fromLatin1(kDefaultBaudrate)));
    // A rate that is no rate (negative, past 32 bits, 0, or beyond any serial line) is not
    // taken for another: the rate stays as for a text that is no number, and the problem is kept
    // for a program that tells it.
    const QString baudText = ReadProgram(QString::fromLatin1(kSectionComSettings), QString::fromLatin1(kKeyBaudrate),
                                         QString::fromLatin1(kDefaultBaudrate));
    // Cleared first, so a problem from an earlier call does not outlive a good rate.
    storedBaudRateProblem.clear();
    // The wrapped number alone could pass: "4294986496" parses to 19200, but BaudRateInRange sees
    // ten digits worth more than 4000000, so the rate stays and the problem quotes the stored
    // text. A text without digits changes nothing and records no problem.
    if (baud && BaudRateInRange(baudText))
        portState.baudRate = *baud;
    else if (baud)
        storedBaudRateProblem = QStringLiteral("%1: [%2] %3=%4 is not a baud rate (%5 to %6)")
                                    .arg(programIniPath, QString::fromLatin1(kSectionComSettings),
                                         QString::fromLatin1(kKeyBaudrate), PrintableName(baudText.trimmed()))
                                    .arg(kLowestBaudRate)
                                    .arg(kHighestBaudRate);
}

// Unlike ParseLeadingNumber, a '-' leaves no digits at the front and fails, and at most ten digits
// are accepted: "  38400 baud" passes; "+0", "-9600" and "12345678901" do not.
bool BaudRateInRange(const QString& text)
{
    // The leading digits are the rate; what follows them is passed over, as ever.
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    qsizetype end = 0;
    while (end < digits.size() && digits[end] >= QLatin1Char('0') && digits[end] <= QLatin1Char('9'))
        ++end;
    bool ok = false;
    // At most eleven digits reach the conversion, so it cannot overflow; eleven is already
    // rejected by the length test.
    const qulonglong rate = digits.left(std::min<qsizetype>(end, 11)).toULongLong(&ok);
    return ok && end > 0 && end <= 10 && rate >= kLowestBaudRate && rate <= kHighestBaudRate;
}

QString StoredBaudRateProblem()
{
    return storedBaudRateProblem;
}

// The path is read at each call, so once the dialog changes languageIniPath the next lookup reads
// the new file.
QString LookupText(const QString& section, const QString& key, const QString& defaultText)
{
    return ReadIniString(languageIniPath, section, key, defaultText, kTextBufferSize);
}

QString ReadCustomer(const QString& section, const QString& key, const QString& defaultValue,
                     int bufferSize)
{
    return ReadIniString(customerIniPath, section, key, defaultValue, bufferSize);
}

QString ReadProgram(const QString& section, const QString& key, const QString& defaultValue,
                    int bufferSize)
{
    return ReadIniString(programIniPath, section, key, defaultValue, bufferSize);
}

bool WriteProgram(const QString& section, const QString& key, const QString& value)
{
    return WriteIniString(programIniPath, section, key, value);
}
