// Figures for board farms, with bramlet-flash against simulated controllers at 115200 baud:
//   network  a binary image (256 KiB) through the real ser2net on loopback (rfc2217://) and
//            straight to the pseudo-terminal, in turns on the same target: both times, their
//            ratio (goal: at most 1.05) and the CPU time of bramlet-flash and ser2net
//   boards   the same job on four boards at once (--port a,b,c,d) and on one board alone, in
//            turns: both times, their ratio (goal: at most 1.10) and the CPU time per board
//   tls      the same job through ser2net with COM port control inside TLS (a gensio string,
//            telnet(rfc2217),ssl(CA=...),tcp,...) and as plain rfc2217://, in turns: both times and
//            their ratio (goal: at most 1.05)
// Without an argument network and boards run. A second argument gives the image's size in KiB
// instead of 256 (a short job: bramlet_farm_bench network 48).

#include "ser2net_runner.h"
#include "wire_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace wire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kBaud = 115200;
int imageKiB = 256;  // the image of every job
constexpr int kRunMs = 300000;
constexpr int kBoards = 4;
const QString kImageName = QStringLiteral("image.bin");

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// CPU seconds of the processes this one has waited for.
double ChildCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of a running process, from /proc.
double ProcessCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

struct Target {
    explicit Target()
    {
        targetsim::Options o;
        o.baud = kBaud;
        rig = std::make_unique<Rig>(o, 100);
    }
    std::unique_ptr<Rig> rig;
    QString Device() const { return QString::fromStdString(rig->sim->DevicePath()); }
};

bool FlashHolds(Rig& rig, const QByteArray& image)
{
    const auto flash = rig.sim->Read(targetsim::Memory::CpuFlash, 0, uint32_t(image.size()));
    return flash.size() == size_t(image.size())
           && std::equal(flash.begin(), flash.end(), image.begin(),
                         [](uint8_t a, char b) { return a == uint8_t(b); });
}

// bramlet-flash in `folder` with the image; seconds of the whole run and of its CPU.
struct RunTime {
    double seconds = 0;
    double cpu = 0;
};

bool RunFlash(const QString& folder, const QString& ports, RunTime& time)
{
    KeepTerminalsFromChildren();
    QProcess flash;
    flash.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    flash.setProcessEnvironment(env);
    const double cpuBefore = ChildCpuSeconds();
    const auto start = Clock::now();
    flash.start(QStringLiteral(BRAMLET_FLASH), {QStringLiteral("--port"), ports, QStringLiteral("--baud"),
                                                QString::number(kBaud), QStringLiteral("--quiet"), kImageName});
    const bool ended = flash.waitForFinished(kRunMs);
    time.seconds = Seconds(Clock::now() - start);
    time.cpu = ChildCpuSeconds() - cpuBefore;
    if (!ended || flash.exitStatus() != QProcess::NormalExit || flash.exitCode() != 0) {
        std::fprintf(stderr, "bramlet-flash --port %s failed:\n%s", qPrintable(ports),
                     flash.readAllStandardError().constData());
        return false;
    }
    return true;
}

double Mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

// A simulated controller with the bench's image in its folder; false (and said) when it does not
// start.
bool Prepare(Target& target, QByteArray& image)
{
    if (!target.rig->started) {
        std::fprintf(stderr, "could not start the simulated controller\n");
        return false;
    }
    image = Pattern(imageKiB * 1024, 42);
    WriteFile(target.rig->Path("image.bin"), image);
    KeepTerminalsFromChildren();  // before ser2net starts as well
    return true;
}

// The whole job through two ports in turns, 0, 1, 1, 0, so that both see the machine as it
// changes: the times and bramlet-flash's CPU of each. aroundSecond runs before (true) and after
// (false) each run through the second port.
struct Turns {
    std::vector<double> seconds[2];
    std::vector<double> cpu[2];
};
bool RunInTurns(Rig& rig, const QByteArray& image, const QString (&ports)[2], const char* bench,
                const char* const (&names)[2], Turns& turns, const std::function<void(bool)>& aroundSecond = {})
{
    for (const int side : {0, 1, 1, 0}) {
        rig.sim->Reset();
        RunTime time;
        if (side == 1 && aroundSecond)
            aroundSecond(true);
        if (!RunFlash(rig.dir.path(), ports[side], time) || !FlashHolds(rig, image)) {
            std::fprintf(stderr, "the job failed (%s)\n", names[side]);
            return false;
        }
        if (side == 1 && aroundSecond)
            aroundSecond(false);
        turns.seconds[side].push_back(time.seconds);
        turns.cpu[side].push_back(time.cpu);
        std::printf("%s: %-8s %.3f s, bramlet-flash CPU %.3f s\n", bench, names[side], time.seconds, time.cpu);
    }
    return true;
}

int NetworkBench()
{
    Target target;
    QByteArray image;
    if (!Prepare(target, image))
        return 1;
    Ser2netRunner server;
    if (!server.Start(Ser2netRunner::Mode::Rfc2217,
                      Ser2netRunner::SerialDevice(target.Device(), QStringLiteral("9600n81"))))
        return std::fprintf(stderr, "%s\n", qPrintable(server.why())), 1;

    double ser2netCpu = 0;
    const auto serverCpu = [&](bool before) {
        ser2netCpu += (before ? -1 : 1) * ProcessCpuSeconds(server.pid());
    };
    Turns turns;
    const QString ports[2] = {target.Device(), server.Address(Ser2netRunner::Mode::Rfc2217)};
    if (!RunInTurns(*target.rig, image, ports, "network", {"direct", "ser2net"}, turns, serverCpu))
        return 1;
    const double ratio = Mean(turns.seconds[1]) / Mean(turns.seconds[0]);
    std::printf("network: %d KiB binary image at %u baud, whole job (bootstrap, loader, erase, programming),\n"
                "  direct to the pseudo-terminal: %.3f s, bramlet-flash CPU %.3f s (means)\n"
                "  through ser2net (rfc2217://, loopback): %.3f s, bramlet-flash CPU %.3f s, ser2net CPU %.3f s "
                "(means)\n"
                "  ratio ser2net / direct: %.4f (goal: at most 1.05)\n",
                imageKiB, kBaud, Mean(turns.seconds[0]), Mean(turns.cpu[0]), Mean(turns.seconds[1]),
                Mean(turns.cpu[1]), ser2netCpu / 2, ratio);
    return ratio <= 1.05 ? 0 : 1;
}

int TlsBench()
{
    Target target;
    QByteArray image;
    if (!Prepare(target, image))
        return 1;
    const QString device = Ser2netRunner::SerialDevice(target.Device(), QStringLiteral("9600n81"));
    Ser2netRunner plain, tls;
    if (!plain.Start(Ser2netRunner::Mode::Rfc2217, device))
        return std::fprintf(stderr, "%s\n", qPrintable(plain.why())), 1;
    if (!tls.Start(Ser2netRunner::Mode::Rfc2217Tls, device))
        return std::fprintf(stderr, "%s\n", qPrintable(tls.why())), 1;

    Turns turns;
    const QString ports[2] = {plain.Address(Ser2netRunner::Mode::Rfc2217),
                              tls.Address(Ser2netRunner::Mode::Rfc2217Tls)};
    if (!RunInTurns(*target.rig, image, ports, "tls", {"plain", "TLS"}, turns))
        return 1;
    const double ratio = Mean(turns.seconds[1]) / Mean(turns.seconds[0]);
    std::printf("tls: %d KiB binary image at %u baud through ser2net on loopback, whole job,\n"
                "  plain rfc2217://: %.3f s, bramlet-flash CPU %.3f s (means)\n"
                "  telnet(rfc2217),ssl(CA=...),tcp: %.3f s, bramlet-flash CPU %.3f s (means)\n"
                "  ratio TLS / plain: %.4f (goal: at most 1.05)\n",
                imageKiB, kBaud, Mean(turns.seconds[0]), Mean(turns.cpu[0]), Mean(turns.seconds[1]), Mean(turns.cpu[1]),
                ratio);
    return ratio <= 1.05 ? 0 : 1;
}

int BoardsBench()
{
    std::vector<std::unique_ptr<Target>> targets;
    QStringList ports;
    for (int i = 0; i < kBoards; ++i) {
        targets.push_back(std::make_unique<Target>());
        if (!targets.back()->rig->started)
            return std::fprintf(stderr, "could not start the simulated controllers\n"), 1;
        ports << targets.back()->Device();
    }
    Rig& first = *targets.front()->rig;
    const QByteArray image = Pattern(imageKiB * 1024, 42);
    WriteFile(first.Path("image.bin"), image);

    std::vector<double> one, four, oneCpu, fourCpu;
    // One, four, four, one.
    for (const bool all : {false, true, true, false}) {
        for (auto& t : targets)
            t->rig->sim->Reset();
        RunTime time;
        if (!RunFlash(first.dir.path(), all ? ports.join(QLatin1Char(',')) : ports.first(), time))
            return 1;
        for (int i = 0; i < (all ? kBoards : 1); ++i) {
            if (!FlashHolds(*targets[size_t(i)]->rig, image))
                return std::fprintf(stderr, "board %d does not hold the image\n", i + 1), 1;
        }
        (all ? four : one).push_back(time.seconds);
        (all ? fourCpu : oneCpu).push_back(time.cpu / (all ? kBoards : 1));
        std::printf("boards: %-10s %.3f s, CPU per board %.3f s\n", all ? "four" : "one", time.seconds,
                    time.cpu / (all ? kBoards : 1));
    }
    const double ratio = Mean(four) / Mean(one);
    std::printf("boards: %d KiB binary image at %u baud, whole job, twice each in turns:\n"
                "  one board alone: %.3f s, CPU %.3f s per board (means)\n"
                "  four boards at once: %.3f s, CPU %.3f s per board, the run's own process included (means)\n"
                "  ratio four / one: %.4f (goal: at most 1.10)\n",
                imageKiB, kBaud, Mean(one), Mean(oneCpu), Mean(four), Mean(fourCpu), ratio);
    return ratio <= 1.10 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (argc > 2)
        imageKiB = std::max(1, std::atoi(argv[2]));
    int rc = 0;
    if (which.isEmpty() || which == QLatin1String("network"))
        rc |= NetworkBench();
    if (which.isEmpty() || which == QLatin1String("boards"))
        rc |= BoardsBench();
    if (which == QLatin1String("tls"))
        rc |= TlsBench();
    return rc;
}
