#pragma once
// quorra-upload as a script runs it: the real program, started without a display, in a base
// folder of its own with the loader files of model VR-10, against simulated controllers.
#include "hex_text.h"

#include "target_sim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <optional>

namespace upload_run {

using Bytes = std::vector<uint8_t>;

constexpr int kLevel1Length = 32;
constexpr int kLevel2Length = 1024;
constexpr int kRunLimitMs = 60000;  // a run that takes longer has hung
constexpr int kHighestInheritedFd = 1024;
const char kHexName[] = "app.hex";
const char kTraceName[] = "wire.trace";

// A firmware image of its own, and its place in the simulator's flash.
inline Bytes Image(size_t size)
{
    Bytes image(size);
    uint32_t x = 2024;
    for (auto& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return image;
}
inline const uint32_t kAddress = targetsim::UploaderFlashLayout().base + 0x0100;

struct Outcome {
    int exit = -1;
    QString err;
    std::vector<QJsonObject> json;  // every line of standard output, parsed
    bool jsonValid = true;
};

class QuorraUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("VR10")));
        ASSERT_TRUE(Write(QStringLiteral("VR10/LEVEL1.BIN"), QByteArray(kLevel1Length, '\x4C')));
        QByteArray level2(kLevel2Length, '\0');
        for (int i = 0; i < kLevel2Length; ++i)
            level2[i] = static_cast<char>(0x80 | (i & 0x7F));  // never a zero byte
        ASSERT_TRUE(Write(QStringLiteral("VR10/LEVEL2.BIN"), level2));
    }

    bool Write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    bool WriteHex(const std::string& text)
    {
        return Write(QString::fromLatin1(kHexName), QByteArray::fromStdString(text));
    }

    void StartSim(targetsim::Options options)
    {
        options.protocol = targetsim::Protocol::Uploader;
        options.level1Length = kLevel1Length;
        options.level2Length = kLevel2Length;
        if (options.expectedLevel1.empty())
            options.expectedLevel1 = Bytes(kLevel1Length, 0x4C);  // LEVEL1.BIN as SetUp writes it
        sim.emplace(options);
        ASSERT_TRUE(sim->Start());
    }

    // Starts quorra-upload in the base folder with COM1 on the simulator and no display at all.
    void Start(const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        if (sim)
            env.insert(QStringLiteral("COM1"), QString::fromStdString(sim->DevicePath()));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        // The program must not inherit the simulator's end of the line: with a copy of it open,
        // the simulator's hang-up would not reach the program.
        process.setChildProcessModifier([] {
            for (int fd = 3; fd < kHighestInheritedFd; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        });
        process.start(QStringLiteral(QUORRA_UPLOAD_EXE), arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    // Feeds every whole line of standard output to onLine until the program ends.
    Outcome Finish(const std::function<void(const QJsonObject&)>& onLine = {})
    {
        Outcome run;
        QElapsedTimer clock;
        clock.start();
        const auto take = [&] {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                const QJsonDocument doc = QJsonDocument::fromJson(line);
                run.jsonValid = run.jsonValid && doc.isObject()
                                && doc.object().contains(QStringLiteral("kind"));
                run.json.push_back(doc.object());
                if (onLine)
                    onLine(run.json.back());
            }
        };
        while (process.state() != QProcess::NotRunning && clock.elapsed() < kRunLimitMs) {
            process.waitForReadyRead(50);
            take();
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "quorra-upload did not end";
        }
        take();
        run.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    QStringList TraceLines() const
    {
        QFile f(dir.filePath(QString::fromLatin1(kTraceName)));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    std::optional<targetsim::Controller> sim;
    QProcess process;
};

}  // namespace upload_run
