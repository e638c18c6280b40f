#pragma once
// The items of a bench check that both command lines find alike: the device, this user's access
// to it, ModemManager, the adapter's latency timer, and what the board's answer to the zero byte
// says as far as it is not the program's own to judge (nothing, only the echo, a wrong line rate).
// Each program adds its own items (its files, the identification byte, leaving the board ready).

#include "exit_status.h"
#include "wire_bytes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct BenchItem {
    QString item;      // "device", "access", "modemmanager", "latency", "files", "board", ...
    bool ok = true;
    QString text;      // what was found and, for a problem, what to do
    ExitStatus failure = ExitStatus::Done;   // the class of a problem
    // The board answered the zero byte and now waits for a loader: it must be reset into
    // bootstrap mode before it is programmed.
    bool resetNeeded = false;
};

BenchItem OkItem(const QString& item, const QString& text);
BenchItem ProblemItem(const QString& item, const QString& text, ExitStatus failure);

// 0 when every item is ok, else the class of the first problem: the items go from the device to
// the board, so the first one that fails is where to start.
ExitStatus CheckStatus(const std::vector<BenchItem>& items);
int CheckProblems(const std::vector<BenchItem>& items);

// An item as a JSON line's object: {"kind":"check","item":...,"ok":...,"text":...}.
QJsonObject BenchItemObject(const BenchItem& item);

// What the program's own diagnosis of the device found before it is opened.
enum class DeviceFinding { Usable, Missing, Held, NoPermission };

struct BenchPort {
    QString device;          // what the port opens
    QString portShown;       // "/dev/ttyUSB0", "COM1 (/dev/ttyUSB0)"
    bool network = false;    // a port on the network: only the board tells about it
    DeviceFinding finding = DeviceFinding::Usable;
    QString findingText;     // the diagnosis and what to do, for a finding other than Usable
    QString processFolder = QStringLiteral("/proc");            // <pid>/comm
    QString ttyClassFolder = QStringLiteral("/sys/class/tty");  // <name>/device/latency_timer
    QString noTimerNote;     // said after "no latency timer (not an FTDI adapter)"
};

// The items of the port in order: device, access, modemmanager, latency. usable: the board may
// be asked on it.
std::vector<BenchItem> PortItems(const BenchPort& port, bool* usable);

// The board's answer to the zero byte (the bytes back within answerMs), judged as far as both
// programs judge it alike.
struct ZeroByteAnswer {
    bool echo = false;       // the line sent the zero byte back first (an echoing adapter)
    QByteArray answer;       // the board's bytes after the echo
    QString after;           // " after the entry sequence", or nothing
    // Set when nothing is left for the program to judge: no answer, or only the echo.
    std::optional<BenchItem> verdict;
};
ZeroByteAnswer JudgeZeroByteAnswer(const QByteArray& bytes, bool afterEntry, int answerMs);

// The words for an echoing line, put before what the board said.
QString EchoingLineText();

// The board sent something other than an identification byte; lineSettings: what the port runs
// at ("38400,N,8,1", "9600 baud").
BenchItem WrongLineRateItem(const QByteArray& answer, const QString& lineSettings);
