// Figures for Bramlet's link routines, through the simulated controller on a pseudo-terminal:
//   loader      re-load of a chip loader at 38400 baud: host time against the line time
//   program     a 256 KiB binary image at 115200 baud: total time against the line-rate minimum
//   turnaround  a 64 KiB image at 115200 baud, sent twice by Bramlet and twice by a minimal
//               blocking host in C to the same simulated target: the median time from each
//               answer reaching the program to the first byte of the next record, for both
//   latency     the same image behind a USB adapter that holds answers 16 ms and 1 ms (without
//               and with its low-latency mode): total time against the line-rate minimum
//   erase-cpu   CPU time of the program's thread during a 10-second erase wait (real 100 ms tick)
//   cli         the whole job (bootstrap, loader, erase, a 256 KiB image at 115200 baud) by the
//               window's routines in this process and by the bramlet-flash program, in turns on
//               the same simulated target: both times and their ratio (not run without an argument)
// Without an argument all of them but cli run.

#include "minimal_host.h"
#include "wire_support.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace wire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRealTickMs = 100;
constexpr int kLoaderBytes = kPart1Size + kPart2Size;  // 3072
constexpr int kImageSize = 256 * 1024;
constexpr int kTurnaroundImageSize = 64 * 1024;  // sent four times
constexpr int kPiece = 64;
constexpr int kRecordBytes = 2 + 1 + 4 + kPiece + 1;     // "S3", count, address, data, checksum
constexpr int kRuns = 3;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

long MaxRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Rig* MakeRig(uint32_t baud, int bankEraseMs = 0, int adapterLatencyMs = 0)
{
    targetsim::Options o;
    o.baud = baud;
    o.bankEraseMs = bankEraseMs;
    o.adapterLatencyMs = adapterLatencyMs;
    auto* rig = new Rig(o, kRealTickMs);
    CurrentProfile.COMSettings = QStringLiteral("%1,N,8,1").arg(baud);
    if (!rig->started || !rig->Open() || !rig->Boot(TargetMemory::CpuFlash)) {
        std::fprintf(stderr, "could not start the simulated controller and boot it\n");
        delete rig;
        return nullptr;
    }
    return rig;
}

// Each record must cross, then its one-byte answer, before the next may go.
double LineMinimum(int records, uint32_t baud)
{
    return (double(records) * kRecordBytes + records) / (baud / 10.0);
}

bool FlashHolds(Rig& rig, const QByteArray& image)
{
    const auto flash = rig.sim->Read(targetsim::Memory::CpuFlash, 0, uint32_t(image.size()));
    return flash.size() == size_t(image.size())
           && std::equal(flash.begin(), flash.end(), image.begin(),
                         [](uint8_t a, char b) { return a == uint8_t(b); });
}

// Writes the image file the profile names for the CPU flash and returns its bytes.
QByteArray PrepareImage(Rig& rig, int size = kImageSize)
{
    CurrentProfile.C167ApplFile = rig.Path("image.bin");
    CurrentProfile.C167ApplFileOffset = QStringLiteral("0");
    const QByteArray image = Pattern(size, 42);
    WriteFile(CurrentProfile.C167ApplFile, image);
    rig.host.recordStatus = false;
    return image;
}

int64_t Median(std::vector<int64_t> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int64_t Percentile90(std::vector<int64_t> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * 9 / 10];
}

// The turnarounds the simulator recorded from index `from` on. The first one of a run (from the
// erase's last answer, or from the port's reopening, to the first record) is not a record's.
std::vector<int64_t> RecordTurnarounds(Rig& rig, size_t from)
{
    const std::vector<int64_t> all = rig.sim->GetStats().turnaroundsUs;
    return from + 1 < all.size() ? std::vector<int64_t>(all.begin() + long(from) + 1, all.end())
                                 : std::vector<int64_t>();
}

int LoaderBench()
{
    constexpr uint32_t kBaud = 38400;
    std::unique_ptr<Rig> rig(MakeRig(kBaud));
    if (!rig)
        return 1;
    const double lineTime = kLoaderBytes / (kBaud / 10.0);
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        SendLoader(rig->comm, rig->host, TargetMemory::CpuFlash, LoaderMode::Reload);
        const double host = Seconds(Clock::now() - start);
        if (!rig->host.StatusText(1).endsWith(QStringLiteral(", Done"))) {
            std::fprintf(stderr, "loader download failed: %s\n", qPrintable(rig->host.StatusText(1)));
            return 1;
        }
        ratios.push_back(host / lineTime);
        std::printf("loader: run %d: host time %.3f s, line time of %d bytes %.3f s, ratio %.3f\n",
                    run + 1, host, kLoaderBytes, lineTime, host / lineTime);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("loader: median ratio %.3f (4-byte re-load command and 1-byte answer included in"
                " the host time)\n", ratios[ratios.size() / 2]);
    return 0;
}

int ProgramBench()
{
    constexpr uint32_t kBaud = 115200;
    std::unique_ptr<Rig> rig(MakeRig(kBaud));
    if (!rig)
        return 1;
    CurrentProfile.C167ApplFile = rig->Path("image.bin");
    CurrentProfile.C167ApplFileOffset = QStringLiteral("0");
    WriteFile(CurrentProfile.C167ApplFile, Pattern(kImageSize, 42));
    const int records = kImageSize / kPiece;
    const double minimum = LineMinimum(records, kBaud);
    if (!EraseBanks(rig->comm, rig->host, TargetMemory::CpuFlash)) {
        std::fprintf(stderr, "erase failed\n");
        return 1;
    }
    const QByteArray image = Pattern(kImageSize, 42);
    // Neither the test host nor the simulator's log of received bytes may grow with the file,
    // so that the memory figure is the program's own.
    rig->host.recordStatus = false;
    rig->host.onStatus = [&rig](int, const QString&) { rig->sim->ClearReceived(); };
    const long rssBefore = MaxRssKiB();
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds(RUSAGE_THREAD);
    const bool ok = SendApplication(rig->comm, rig->host, TargetMemory::CpuFlash);
    const long rssGrowth = MaxRssKiB() - rssBefore;
    const double total = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds(RUSAGE_THREAD) - cpuStart;
    if (!ok) {
        std::fprintf(stderr, "programming failed: %s\n", qPrintable(rig->host.StatusText(1)));
        return 1;
    }
    const auto flash = rig->sim->Read(targetsim::Memory::CpuFlash, 0, kImageSize);
    const bool same = flash.size() == size_t(kImageSize)
                      && std::equal(flash.begin(), flash.end(), image.begin(),
                                    [](uint8_t a, char b) { return a == uint8_t(b); });
    if (!same) {
        size_t i = 0;
        while (i < flash.size() && i < size_t(image.size()) && flash[i] == uint8_t(image[qsizetype(i)]))
            ++i;
        std::fprintf(stderr, "flash size %zu, first difference at %zu\n", flash.size(), i);
    }
    // The simulator passes the first byte after a pause at once, so its own line model is
    // quicker than a real line by one byte time per record and per answer.
    const double simMinimum = double(records) * (kRecordBytes - 1) / (kBaud / 10.0);
    std::printf("program: %d records of %d bytes + %d answers at %u baud: total %.2f s;\n"
                "  line-rate minimum %.2f s, ratio %.4f;\n"
                "  simulator's line model %.2f s, ratio %.4f (time beyond it: %.2f s = %.2f%% of the"
                " line time, host and simulator wake-ups together);\n"
                "  program thread CPU %.2f s = %.2f%% of the line time; peak memory grew by %ld KiB"
                " while programming; flash %s\n",
                records, kRecordBytes, records, kBaud, total, minimum, total / minimum, simMinimum,
                total / simMinimum, total - simMinimum, (total - simMinimum) / minimum * 100, cpu,
                cpu / minimum * 100, rssGrowth, same ? "equals the image" : "DIFFERS");
    return same ? 0 : 1;
}

int TurnaroundBench()
{
    constexpr uint32_t kBaud = 115200;
    std::unique_ptr<Rig> rig(MakeRig(kBaud));
    if (!rig)
        return 1;
    const QByteArray image = PrepareImage(*rig, kTurnaroundImageSize);
    const int records = kTurnaroundImageSize / kPiece;
    const QByteArray file = QFile::encodeName(CurrentProfile.C167ApplFile);

    // Bramlet, the C host, the C host, Bramlet: both see the machine as it changes over the run.
    std::vector<int64_t> bramlet;
    std::vector<int64_t> minimal;
    for (const bool byBramlet : {true, false, false, true}) {
        if (!rig->comm.PortOpen() && !rig->Open())
            return std::fprintf(stderr, "the port does not open again\n"), 1;
        if (!EraseBanks(rig->comm, rig->host, TargetMemory::CpuFlash))
            return std::fprintf(stderr, "erase failed\n"), 1;
        if (!byBramlet)
            CloseCommPort(rig->comm);
        const size_t from = rig->sim->GetStats().turnaroundsUs.size();
        const bool ok = byBramlet ? SendApplication(rig->comm, rig->host, TargetMemory::CpuFlash)
                                  : MinimalHostProgram(rig->sim->DevicePath().c_str(), kBaud,
                                                       file.constData(), 0) == records;
        if (!ok || !FlashHolds(*rig, image))
            return std::fprintf(stderr, "programming failed (%s)\n", byBramlet ? "Bramlet" : "C host"), 1;
        const std::vector<int64_t> run = RecordTurnarounds(*rig, from);
        std::vector<int64_t>& into = byBramlet ? bramlet : minimal;
        into.insert(into.end(), run.begin(), run.end());
    }

    const int64_t b = Median(bramlet);
    const int64_t c = Median(minimal);
    std::printf("turnaround: %d KiB (%d records) at %u baud, twice by each host; from an answer"
                " reaching the program to the next record's first byte:\n"
                "  Bramlet          median %lld us, 90th percentile %lld us (%zu records)\n"
                "  minimal C host   median %lld us, 90th percentile %lld us (%zu records)\n"
                "  ratio of the medians %.2f (goal: at most 1.5)\n",
                kTurnaroundImageSize / 1024, records, kBaud, (long long)b,
                (long long)Percentile90(bramlet), bramlet.size(), (long long)c,
                (long long)Percentile90(minimal), minimal.size(), c > 0 ? double(b) / double(c) : 0.0);
    return 0;
}

int LatencyBench()
{
    constexpr uint32_t kBaud = 115200;
    const int records = kImageSize / kPiece;
    const double minimum = LineMinimum(records, kBaud);
    int rc = 0;
    for (int latencyMs : {16, 1}) {
        std::unique_ptr<Rig> rig(MakeRig(kBaud, 0, latencyMs));
        if (!rig)
            return 1;
        const QByteArray image = PrepareImage(*rig);
        if (!EraseBanks(rig->comm, rig->host, TargetMemory::CpuFlash))
            return std::fprintf(stderr, "erase failed\n"), 1;
        const auto start = Clock::now();
        const bool ok =
            SendApplication(rig->comm, rig->host, TargetMemory::CpuFlash) && FlashHolds(*rig, image);
        const double total = Seconds(Clock::now() - start);
        std::printf("latency: adapter holding answers %2d ms: 256 KiB at %u baud in %.2f s; line-rate"
                    " minimum %.2f s, ratio %.2f; flash %s\n",
                    latencyMs, kBaud, total, minimum, total / minimum, ok ? "equals the image" : "DIFFERS");
        rc |= ok ? 0 : 1;
    }
    return rc;
}

int EraseCpuBench()
{
    // The bank erase takes longer than the wait, so the whole 100-tick wait runs in silence.
    std::unique_ptr<Rig> rig(MakeRig(38400, 3600 * 1000));
    if (!rig)
        return 1;
    rig->host.ticksInWaits = 0;
    const auto start = Clock::now();
    const double thread0 = CpuSeconds(RUSAGE_THREAD);
    const double process0 = CpuSeconds(RUSAGE_SELF);
    const bool ok = EraseBanks(rig->comm, rig->host, TargetMemory::CpuFlash);
    const double wall = Seconds(Clock::now() - start);
    const double thread = CpuSeconds(RUSAGE_THREAD) - thread0;
    const double process = CpuSeconds(RUSAGE_SELF) - process0;
    std::printf("erase-cpu: wait of %.2f s (%s, %d ticks seen): program thread CPU %.4f s = %.3f%%"
                " of a core; whole process with the simulator %.4f s = %.3f%%\n",
                wall, ok ? "acknowledged?!" : "timed out as expected", rig->host.ticksInWaits,
                thread, thread / wall * 100, process, process / wall * 100);
    return ok ? 1 : 0;
}

// One turn of the cli figure: seconds for the whole job and for the programming step alone.
struct JobTime {
    double job = 0;
    double programming = 0;
};

// The window's Reset and Erase & Program through the link routines, as frmMain calls them, with
// a host that pumps events as frmMain does (FakeLinkHost, 100 ms tick).
bool WindowJob(Rig& rig, JobTime& time)
{
    const auto start = Clock::now();
    if (!rig.Open() || BootstrapTarget(rig.comm, rig.host) != 1
        || !rig.host.StatusText(1).endsWith(QStringLiteral(", Done"))
        || !ApplicationFileOpens(rig.host, TargetMemory::CpuFlash)
        || !CheckApplication(rig.host, TargetMemory::CpuFlash)
        || !EraseBanks(rig.comm, rig.host, TargetMemory::CpuFlash))
        return false;
    const auto programming = Clock::now();
    const bool ok = SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash);
    CloseCommPort(rig.comm);
    time.programming = Seconds(Clock::now() - programming);
    time.job = Seconds(Clock::now() - start);
    return ok;
}

// bramlet-flash on the same target and files; the programming step is timed from its JSON
// lines as they arrive.
bool CliJob(Rig& rig, const QString& image, JobTime& time)
{
    KeepTerminalsFromChildren();
    QProcess flash;
    flash.setWorkingDirectory(rig.dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), rig.Path("config"));
    flash.setProcessEnvironment(env);
    const auto start = Clock::now();
    flash.start(QStringLiteral(BRAMLET_FLASH),
                {QStringLiteral("--port"), QString::fromStdString(rig.sim->DevicePath()), QStringLiteral("--baud"),
                 QStringLiteral("115200"), QStringLiteral("--quiet"), QStringLiteral("--json"), image});
    Clock::time_point programming{};
    Clock::time_point programmed{};
    QString result;
    while (flash.state() != QProcess::NotRunning || flash.canReadLine()) {
        if (!flash.canReadLine() && !flash.waitForReadyRead(60000) && !flash.canReadLine())
            break;
        while (flash.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(flash.readLine()).object();
            const QString text = line.value(QStringLiteral("text")).toString();
            if (text.startsWith(QStringLiteral("CPU: Sending")))
                (text.endsWith(QStringLiteral(", Done")) ? programmed : programming) = Clock::now();
            if (line.value(QStringLiteral("kind")).toString() == QLatin1String("result"))
                result = line.value(QStringLiteral("status")).toString();
        }
    }
    flash.waitForFinished(60000);
    time.job = Seconds(Clock::now() - start);
    time.programming = Seconds(programmed - programming);
    if (result != QLatin1String("done") || flash.exitCode() != 0) {
        std::fprintf(stderr, "bramlet-flash: %s\n%s", qPrintable(result), flash.readAllStandardError().constData());
        return false;
    }
    return true;
}

int CliBench()
{
    constexpr uint32_t kBaud = 115200;
    targetsim::Options o;
    o.baud = kBaud;
    Rig rig(o, kRealTickMs);
    if (!rig.started)
        return std::fprintf(stderr, "could not start the simulated controller\n"), 1;
    // The profile's defaults, with the files of the rig's folder, as bramlet-flash finds them there.
    const QString before = QDir::currentPath();
    QDir::setCurrent(rig.dir.path());
    CurrentProfile = ProfileRecord{};
    CurrentProfile.COMSettings = QStringLiteral("115200,N,8,1");
    const QString imageName = QStringLiteral("image.bin");
    CurrentProfile.C167ApplFile = imageName;
    CurrentProfile.C167ApplFileOffset = QStringLiteral("0");
    const QByteArray image = Pattern(kImageSize, 42);
    WriteFile(rig.Path("image.bin"), image);
    rig.host.recordStatus = false;

    // The window, the program, the program, the window: both see the machine as it changes.
    std::vector<JobTime> window;
    std::vector<JobTime> cli;
    for (const bool byWindow : {true, false, false, true}) {
        rig.sim->Reset();
        JobTime time;
        const bool ok = byWindow ? WindowJob(rig, time) : CliJob(rig, imageName, time);
        if (!ok || !FlashHolds(rig, image))
            return std::fprintf(stderr, "the job failed (%s)\n", byWindow ? "window" : "bramlet-flash"), 1;
        (byWindow ? window : cli).push_back(time);
        std::printf("cli: %-14s whole job %.3f s, programming step %.3f s\n",
                    byWindow ? "window" : "bramlet-flash", time.job, time.programming);
    }
    QDir::setCurrent(before);
    auto mean = [](const std::vector<JobTime>& v, double JobTime::*field) {
        double sum = 0;
        for (const JobTime& t : v)
            sum += t.*field;
        return sum / double(v.size());
    };
    const double jobRatio = mean(cli, &JobTime::job) / mean(window, &JobTime::job);
    const double stepRatio = mean(cli, &JobTime::programming) / mean(window, &JobTime::programming);
    std::printf("cli: 256 KiB binary image at %u baud (bootstrap, pre-loader and loader, erase of 4 banks,"
                " %d records), twice each in turns:\n"
                "  window's routines in-process: whole job %.3f s, programming step %.3f s (means)\n"
                "  bramlet-flash process:        whole job %.3f s, programming step %.3f s (means)\n"
                "  ratio bramlet-flash / window: whole job %.4f, programming step %.4f (goal: within 1%%)\n",
                kBaud, kImageSize / kPiece, mean(window, &JobTime::job), mean(window, &JobTime::programming),
                mean(cli, &JobTime::job), mean(cli, &JobTime::programming), jobRatio, stepRatio);
    return jobRatio <= 1.01 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    int rc = 0;
    if (which.isEmpty() || which == QLatin1String("loader"))
        rc |= LoaderBench();
    if (which.isEmpty() || which == QLatin1String("program"))
        rc |= ProgramBench();
    if (which.isEmpty() || which == QLatin1String("turnaround"))
        rc |= TurnaroundBench();
    if (which.isEmpty() || which == QLatin1String("latency"))
        rc |= LatencyBench();
    if (which.isEmpty() || which == QLatin1String("erase-cpu"))
        rc |= EraseCpuBench();
    if (which == QLatin1String("cli"))
        rc |= CliBench();
    return rc;
}
