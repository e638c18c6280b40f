#pragma once
// bramlet-flash run by a test against the simulated controller: the application file, the
// program started in a rig's folder, its JSON lines and its end.

#include "wire_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

#ifndef BRAMLET_FLASH
#error BRAMLET_FLASH must name the bramlet-flash executable
#endif

namespace flashrun {

using namespace wire;

inline constexpr int kRunMs = 60000;            // a run that has not ended by then has hung
inline constexpr int kDataBytes = 32;           // per record of the application file
inline constexpr int kRecords = 64;             // data records of the application file
inline constexpr int kBootBytes = 1 + kPreLoaderLength + kPart1Size + kPart2Size;
inline constexpr int kErasePacketBytes = 7;     // "S", "E", count, 00h, bank, checksum, then 0Ah
inline constexpr int kCpuBanks = 4;
inline constexpr int kImageRecordBytes = 2 + 1 + 4 + 64 + 1;   // "S3", count, address, 64 bytes, checksum

// Line 1 a header, lines 2 to kRecords + 1 the data at address 0, then the end record; CR LF.
struct Application {
    QByteArray text;
    QByteArray image;
};

inline Application MakeApplication()
{
    Application a;
    a.image = Pattern(kRecords * kDataBytes, 7);
    a.text = SRec('0', 0, "cli") + "\r\n";
    for (int i = 0; i < kRecords; ++i)
        a.text += SRec('2', static_cast<uint32_t>(i * kDataBytes), a.image.mid(i * kDataBytes, kDataBytes)) + "\r\n";
    a.text += SRec('8', 0, QByteArray()) + "\r\n";
    return a;
}

inline QByteArray Bytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// bramlet-flash started in the rig's folder, with a settings folder of its own (the user's
// profiles and port map stay out of it).
class Flash {
public:
    Flash(Rig& rig, const QStringList& arguments)
    {
        KeepTerminalsFromChildren();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), rig.Path("config"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(rig.dir.path());
        process.start(QStringLiteral(BRAMLET_FLASH), arguments);
    }

    // The next line of standard output, waiting for it; empty at the end.
    QByteArray NextLine()
    {
        while (!process.canReadLine()) {
            if (process.state() == QProcess::NotRunning || !process.waitForReadyRead(kRunMs))
                return process.canReadLine() ? process.readLine() : QByteArray();
        }
        return process.readLine();
    }
    // The next JSON object of a kind, skipping the others.
    QJsonObject Next(const QString& kind)
    {
        for (QByteArray line = NextLine(); !line.isEmpty(); line = NextLine()) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            out += line;
            if (object.value(QStringLiteral("kind")).toString() == kind)
                return object;
        }
        return {};
    }
    void Interrupt(int signal = SIGINT) { ::kill(static_cast<pid_t>(process.processId()), signal); }
    // Ends it at once, as a power cut or kill -9 would.
    void Kill() { ::kill(static_cast<pid_t>(process.processId()), SIGKILL); }

    // Waits for the end; the exit status, or -1 when it did not end normally.
    int Finish()
    {
        const bool ended = process.waitForFinished(kRunMs);
        out += process.readAllStandardOutput();
        err = process.readAllStandardError();
        return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Every line of standard output a JSON object with a kind; the result.
    bool JsonLinesParse(QJsonObject& result) const
    {
        const QList<QByteArray> lines = out.trimmed().split('\n');
        for (const QByteArray& line : lines) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject()
                || !doc.object().contains(QStringLiteral("kind")))
                return false;
            result = doc.object();
        }
        return result.value(QStringLiteral("kind")).toString() == QLatin1String("result");
    }

    QProcess process;
    QByteArray out;
    QByteArray err;
};

inline QStringList PortArgs(Rig& rig)
{
    return {QStringLiteral("--port"), QString::fromStdString(rig.sim->DevicePath()), QStringLiteral("--json")};
}

// Everything the simulated target has received once `count` bytes are in (or all it has).
inline QByteArray Received(Rig& rig, size_t count)
{
    rig.sim->WaitReceived(count, 5000);
    return Bytes(rig.sim->Received());
}

}  // namespace flashrun
