// quorra-upload on a board farm, the real program against simulated devices at 115200 baud:
//   1. a 256 KiB image as Intel hex through Debian's ser2net on loopback (rfc2217://) against the
//      same upload straight on the pseudo-terminal, in turns, twice each;
//   2. four boards at once (--port A,B,C,D: one process per board) against one board alone;
//   3. the CPU time each board's process takes (user + system, the parent's share included),
//      and ser2net's.
// Each device runs on a thread of this program; the times are wall-clock times of the whole
// command, from start to exit.
//
//   board_farm_bench [--quick] [--kib N]  (--quick: a 32 KiB image, one run of each; --kib: an
//                                         image of N KiB)
#include "ser2net_server.h"

#include "target_sim.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kBaud = 115200;
constexpr int kLevel1Length = 32;
constexpr int kLevel2Length = 1024;
constexpr int kBoards = 4;
constexpr int kRunLimitMs = 600000;
// A bootstrap loader answers each record with one byte: ser2net passes it on at once instead of
// waiting for more (by default it waits two characters' time, at least 1 ms).
const char kServerOptions[] = "    chardelay: false\n";

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

targetsim::Options DeviceOptions()
{
    targetsim::Options options;
    options.protocol = targetsim::Protocol::Uploader;
    options.level1Length = kLevel1Length;
    options.level2Length = kLevel2Length;
    options.baud = kBaud;
    return options;
}

struct Timing {
    bool ok = false;
    double seconds = 0;
    double cpu = 0;  // of quorra-upload and its children
    QString result;
};

// quorra-upload with the ports given, in the base folder; its wall time and CPU time.
Timing RunProgram(const QString& base, const QStringList& ports)
{
    QProcess process;
    process.setWorkingDirectory(base);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const double cpuBefore = ChildrenCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(QUORRA_UPLOAD_EXE),
                  {QStringLiteral("--json"), QStringLiteral("--quiet"), QStringLiteral("--port"),
                   ports.join(QLatin1Char(',')), QStringLiteral("--baud"), QString::number(kBaud),
                   QStringLiteral("--model"), QStringLiteral("VR-10"), QStringLiteral("app.hex")});
    Timing t;
    if (!process.waitForFinished(kRunLimitMs)) {
        process.kill();
        process.waitForFinished();
        t.result = QStringLiteral("did not end");
        return t;
    }
    t.seconds = clock.elapsed() / 1000.0;
    t.cpu = ChildrenCpuSeconds() - cpuBefore;
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    t.result = QString::fromUtf8(QJsonDocument::fromJson(lines.last())
                                     .object()
                                     .value(QStringLiteral("message"))
                                     .toString()
                                     .toUtf8());
    t.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!t.ok)
        t.result += QStringLiteral(" | ") + QString::fromLocal8Bit(process.readAllStandardError());
    return t;
}

bool SameFlash(targetsim::Controller& sim, const QByteArray& image)
{
    const std::vector<uint8_t> flash = sim.ReadUploader(0, static_cast<uint32_t>(image.size()));
    return QByteArray(reinterpret_cast<const char*>(flash.data()), qsizetype(flash.size())) == image;
}

// One upload of the image to a fresh device, straight or through ser2net.
Timing OneBoard(const QString& base, const QByteArray& image, bool throughSer2net, double* serverCpu)
{
    targetsim::Controller sim(DeviceOptions());
    if (!sim.Start())
        return {};
    const QString pty = QString::fromStdString(sim.DevicePath());
    Timing t;
    if (throughSer2net) {
        Ser2netServer server;
        const double before = ChildrenCpuSeconds();
        if (!server.Start(QStringLiteral("telnet(rfc2217)"),
                          QStringLiteral("serialdev,%1,%2n81,local").arg(pty).arg(kBaud),
                          QString::fromLatin1(kServerOptions))) {
            std::fprintf(stderr, "%s\n", qPrintable(server.error()));
            return {};
        }
        t = RunProgram(base, {QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port())});
        server.Stop();
        *serverCpu = ChildrenCpuSeconds() - before - t.cpu;
    } else {
        t = RunProgram(base, {pty});
    }
    t.ok = t.ok && SameFlash(sim, image);
    return t;
}

Timing SeveralBoards(const QString& base, const QByteArray& image, int count)
{
    std::vector<std::unique_ptr<targetsim::Controller>> sims;
    QStringList ports;
    for (int i = 0; i < count; ++i) {
        sims.push_back(std::make_unique<targetsim::Controller>(DeviceOptions()));
        if (!sims.back()->Start())
            return {};
        ports << QString::fromStdString(sims.back()->DevicePath());
    }
    Timing t = RunProgram(base, ports);
    for (auto& sim : sims)
        t.ok = t.ok && SameFlash(*sim, image);
    return t;
}

bool Report(const char* what, const Timing& t)
{
    std::printf("  %-34s %7.2f s  CPU %6.2f s%s%s\n", what, t.seconds, t.cpu, t.ok ? "" : "  FAILED: ",
                t.ok ? "" : qPrintable(t.result));
    std::fflush(stdout);
    return t.ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    // --kib N: an image of N KiB (a short job: --kib 48).
    const qsizetype kibAt = app.arguments().indexOf(QStringLiteral("--kib"));
    const int kib = kibAt > 0 && kibAt + 1 < app.arguments().size() ? app.arguments().at(kibAt + 1).toInt() : 0;
    const int imageSize = kib > 0 ? kib * 1024 : quick ? 32 * 1024 : 256 * 1024;
    const int rounds = quick ? 1 : 2;

    QTemporaryDir dir;
    const QString base = dir.path();
    qputenv("XDG_CONFIG_HOME", QDir(base).filePath(QStringLiteral("config")).toLocal8Bit());
    QDir(base).mkpath(QStringLiteral("VR10"));
    WriteFile(base + QStringLiteral("/VR10/LEVEL1.BIN"), QByteArray(kLevel1Length, '\x4C'));
    WriteFile(base + QStringLiteral("/VR10/LEVEL2.BIN"), QByteArray(kLevel2Length, '\x5A'));
    QByteArray image(imageSize, '\0');
    uint32_t x = 2024;
    for (char& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    WriteFile(base + QStringLiteral("/image.bin"), image);
    // An independent generator for the hex file.
    if (QProcess::execute(QStringLiteral("srec_cat"),
                          {base + QStringLiteral("/image.bin"), QStringLiteral("-binary"),
                           QStringLiteral("-o"), base + QStringLiteral("/app.hex"),
                           QStringLiteral("-intel"), QStringLiteral("-obs=16")})
        != 0) {
        std::fprintf(stderr, "srec_cat failed\n");
        return 1;
    }

    std::printf("quorra-upload, %d bytes as Intel hex, %u baud\n", imageSize, kBaud);
    std::printf("1. through ser2net (rfc2217://127.0.0.1) against the pseudo-terminal, in turns\n");
    double direct = 0, network = 0, serverCpu = 0;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        const Timing d = OneBoard(base, image, false, nullptr);
        ok = Report("pseudo-terminal", d) && ok;
        double cpu = 0;
        const Timing n = OneBoard(base, image, true, &cpu);
        ok = Report("rfc2217:// through ser2net", n) && ok;
        std::printf("  %-34s            CPU %6.2f s\n", "ser2net", cpu);
        direct += d.seconds;
        network += n.seconds;
        serverCpu += cpu;
    }
    std::printf("  ratio ser2net / pseudo-terminal: %.3f (target at most 1.05)\n", network / direct);

    std::printf("2. %d boards at once against one alone, in turns\n", kBoards);
    double one = 0, several = 0, severalCpu = 0, oneCpu = 0;
    for (int round = 0; round < rounds; ++round) {
        const Timing a = SeveralBoards(base, image, 1);
        ok = Report("one board", a) && ok;
        const Timing b = SeveralBoards(base, image, kBoards);
        ok = Report("four boards at once", b) && ok;
        one += a.seconds;
        several += b.seconds;
        oneCpu += a.cpu;
        severalCpu += b.cpu;
    }
    std::printf("  ratio four / one: %.3f (target at most 1.10)\n", several / one);
    std::printf("3. CPU per board: %.2f s alone (%.1f%% of its time), %.2f s of four at once "
                "(%.1f%%); ser2net %.2f s a board\n",
                oneCpu / rounds, 100.0 * oneCpu / one, severalCpu / rounds / kBoards,
                100.0 * severalCpu / kBoards / several, serverCpu / rounds);
    return ok ? 0 : 1;
}
