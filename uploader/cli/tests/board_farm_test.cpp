// quorra-upload with several ports: one process per board, a failure on one board leaves the
// others alone, Ctrl-C stops them all; and the station log, which a kill -9 never leaves torn.
#include "upload_run.h"

#include <QCryptographicHash>
#include <QThread>
#include <QJsonArray>

#include <csignal>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace upload_run;

const char kLogName[] = "station.log";
constexpr int kLogFields = 8;  // time, port, file, sha256, model, result, seconds, what failed

bool IsKind(const QJsonObject& o, const char* kind)
{
    return o.value(QStringLiteral("kind")).toString() == QString::fromLatin1(kind);
}

class BoardFarmTest : public QuorraUploadTest {
protected:
    // A simulated board on a pseudo-terminal of its own; its device path.
    QString AddBoard(targetsim::Options options)
    {
        options.protocol = targetsim::Protocol::Uploader;
        options.level1Length = kLevel1Length;
        options.level2Length = kLevel2Length;
        options.expectedLevel1 = Bytes(kLevel1Length, 0x4C);  // LEVEL1.BIN as SetUp writes it
        boards.push_back(std::make_unique<targetsim::Controller>(options));
        EXPECT_TRUE(boards.back()->Start());
        return QString::fromStdString(boards.back()->DevicePath());
    }

    Bytes Flash(size_t board, size_t size) const
    {
        return boards[board]->ReadUploader(kAddress, static_cast<uint32_t>(size));
    }

    // The station log's lines, each split into its fields.
    std::vector<QStringList> LogLines(QByteArray* raw = nullptr) const
    {
        QFile f(dir.filePath(QString::fromLatin1(kLogName)));
        std::vector<QStringList> lines;
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        const QByteArray bytes = f.readAll();
        if (raw)
            *raw = bytes;
        for (const QByteArray& line : bytes.split('\n')) {
            if (!line.isEmpty())
                lines.push_back(QString::fromUtf8(line).split(QLatin1Char('\t')));
        }
        return lines;
    }

    QString HexSha256() const
    {
        QFile f(dir.filePath(QString::fromLatin1(kHexName)));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromLatin1(
            QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    }

    std::vector<std::unique_ptr<targetsim::Controller>> boards;
};

// Three boards, the second of which answers a record with "C" (and no retry is allowed): the
// other two are programmed whole, the run ends with the failure's status, and every board has its result, its end line
// and its line in the station log.
TEST_F(BoardFarmTest, OneBoardFailsTheOthersAreDone)
{
    const Bytes image = Image(3000);
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, image, 16)));
    targetsim::Options failing;
    failing.faultReply = targetsim::FaultReply{3, 'C'};
    const QStringList ports{AddBoard({}), AddBoard(failing), AddBoard({})};

    // One --port alone and two as a comma list.
    Start({QStringLiteral("--json"), QStringLiteral("--retries"), QStringLiteral("0"),
           QStringLiteral("--log"), QString::fromLatin1(kLogName),
           QStringLiteral("--port"), ports[0], QStringLiteral("--port"),
           ports[1] + QLatin1Char(',') + ports[2], QStringLiteral("--model"),
           QStringLiteral("VR-10"), QString::fromLatin1(kHexName)});
    const Outcome run = Finish();

    EXPECT_EQ(run.exit, 5) << run.err.toStdString();
    EXPECT_TRUE(run.jsonValid);
    EXPECT_EQ(Flash(0, image.size()), image);
    EXPECT_EQ(Flash(2, image.size()), image);

    const QStringList expected{QStringLiteral("done"), QStringLiteral("target-error"),
                               QStringLiteral("done")};
    std::map<QString, QString> statusByPort;
    std::set<QString> portsOfProgress;
    for (const QJsonObject& o : run.json) {
        if (IsKind(o, "board"))
            statusByPort[o.value(QStringLiteral("port")).toString()] =
                o.value(QStringLiteral("status")).toString();
        if (IsKind(o, "progress"))
            portsOfProgress.insert(o.value(QStringLiteral("port")).toString());
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(statusByPort[ports[i]], expected[i]) << ports[i].toStdString();
        EXPECT_TRUE(portsOfProgress.count(ports[i])) << ports[i].toStdString();
    }
    ASSERT_FALSE(run.json.empty());
    const QJsonObject& result = run.json.back();
    EXPECT_TRUE(IsKind(result, "result"));
    EXPECT_EQ(result.value(QStringLiteral("exit")).toInt(), 5);
    EXPECT_EQ(result.value(QStringLiteral("done")).toInt(), 2);
    EXPECT_EQ(result.value(QStringLiteral("failed")).toInt(), 1);
    EXPECT_EQ(result.value(QStringLiteral("ports")).toArray().size(), 3);

    EXPECT_TRUE(run.err.contains(QStringLiteral("%1: target-error: Error: Invalid checksum (answer "
                                                "\"C\" to the record at line 3 of app.hex)")
                                     .arg(ports[1])))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("3 boards: 2 done, 1 failed")))
        << run.err.toStdString();

    const std::vector<QStringList> log = LogLines();
    ASSERT_EQ(log.size(), 3u);
    std::map<QString, QStringList> logByPort;
    for (const QStringList& fields : log) {
        ASSERT_EQ(fields.size(), kLogFields) << fields.join(QLatin1Char('|')).toStdString();
        logByPort[fields[1]] = fields;
    }
    for (int i = 0; i < 3; ++i) {
        const QStringList& fields = logByPort[ports[i]];
        ASSERT_EQ(fields.size(), kLogFields) << ports[i].toStdString();
        EXPECT_EQ(fields[2], QString::fromLatin1(kHexName));
        EXPECT_EQ(fields[3], HexSha256());
        EXPECT_EQ(fields[4], QStringLiteral("VR-10"));
        EXPECT_EQ(fields[5], expected[i]);
    }
    EXPECT_TRUE(logByPort[ports[1]][7].startsWith(QStringLiteral("records, line 3, answer 43h, Error: Invalid checksum")))
        << logByPort[ports[1]][7].toStdString();
    EXPECT_EQ(logByPort[ports[0]][7], QStringLiteral("-"));
}

// Ctrl-C while two boards take their records: both stop between records, close their ports and
// say so; the run ends with 130.
TEST_F(BoardFarmTest, InterruptStopsEveryBoard)
{
    constexpr int kRecords = 400;
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, Image(kRecords * 16), 16)));
    targetsim::Options slow;
    slow.replyDelayMs = 5;  // 400 records take two seconds at least
    const QStringList ports{AddBoard(slow), AddBoard(slow)};
    Start({QStringLiteral("--json"), QStringLiteral("--trace"), QString::fromLatin1(kTraceName),
           QStringLiteral("--port"), ports.join(QLatin1Char(',')), QStringLiteral("--model"),
           QStringLiteral("VR-10"), QString::fromLatin1(kHexName)});
    std::set<QString> underway;
    bool sent = false;
    const Outcome run = Finish([&](const QJsonObject& o) {
        if (IsKind(o, "progress") && o.value(QStringLiteral("percent")).toInt() >= 5)
            underway.insert(o.value(QStringLiteral("port")).toString());
        if (!sent && underway.size() == 2) {
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
            sent = true;
        }
    });

    EXPECT_TRUE(sent);
    EXPECT_EQ(run.exit, 130) << run.err.toStdString();
    int interrupted = 0;
    for (const QJsonObject& o : run.json) {
        if (IsKind(o, "board") && o.value(QStringLiteral("status")).toString() == QStringLiteral("interrupted"))
            ++interrupted;
    }
    EXPECT_EQ(interrupted, 2) << run.err.toStdString();
    EXPECT_EQ(run.err.count(QStringLiteral("the port is closed")), 2) << run.err.toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_LT(boards[i]->GetStats().packets, kRecords);
        QFile trace(dir.filePath(QStringLiteral("%1.%2").arg(QString::fromLatin1(kTraceName)).arg(i + 1)));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly)) << trace.fileName().toStdString();
        const QList<QByteArray> lines = trace.readAll().trimmed().split('\n');
        EXPECT_EQ(lines.last().split(' ').value(1), QByteArray("close"));
    }
}

// --repeat with two fixtures: each port waits for its own next board; after two boards on each,
// Ctrl-C ends the run as done, with a tally per port and one for the station.
TEST_F(BoardFarmTest, RepeatKeepsEveryPortBusy)
{
    const Bytes image = Image(1600);
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, image, 16)));
    const QStringList ports{AddBoard({}), AddBoard({})};
    Start({QStringLiteral("--repeat"), QStringLiteral("--json"), QStringLiteral("--port"),
           ports.join(QLatin1Char(',')), QStringLiteral("--model"), QStringLiteral("VR-10"),
           QString::fromLatin1(kHexName)});
    std::map<QString, int> boardsByPort;
    int total = 0;
    bool sent = false;
    const Outcome run = Finish([&](const QJsonObject& o) {
        if (!IsKind(o, "board"))
            return;
        const QString port = o.value(QStringLiteral("port")).toString();
        const int i = int(ports.indexOf(port));
        ASSERT_GE(i, 0) << port.toStdString();
        EXPECT_EQ(o.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        EXPECT_EQ(Flash(size_t(i), image.size()), image);
        ++total;
        if (++boardsByPort[port] < 2)
            boards[size_t(i)]->Reset();  // this fixture's next board
        if (total == 4 && !sent) {
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
            sent = true;
        }
    });

    EXPECT_EQ(run.exit, 0) << run.err.toStdString();
    for (const QString& port : ports)
        EXPECT_EQ(boardsByPort[port], 2) << port.toStdString();
    int portTallies = 0;
    for (const QJsonObject& o : run.json) {
        if (IsKind(o, "port")) {
            ++portTallies;
            EXPECT_EQ(o.value(QStringLiteral("done")).toInt(), 2);
        }
    }
    EXPECT_EQ(portTallies, 2);
    ASSERT_FALSE(run.json.empty());
    EXPECT_TRUE(IsKind(run.json.back(), "result"));
    EXPECT_EQ(run.json.back().value(QStringLiteral("done")).toInt(), 4);
    EXPECT_TRUE(run.err.contains(QStringLiteral("4 boards: 4 done, 0 failed"))) << run.err.toStdString();
}

// kill -9 during the second board of a production line: the first board's line is in the log,
// whole, and nothing of the second.
TEST_F(BoardFarmTest, StationLogSurvivesKill)
{
    constexpr int kRecords = 400;
    const Bytes image = Image(kRecords * 16);
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, image, 16)));
    targetsim::Options options;
    options.replyDelayMs = 2;
    StartSim(options);
    Start({QStringLiteral("--repeat"), QStringLiteral("--json"), QStringLiteral("--log"),
           QString::fromLatin1(kLogName), QStringLiteral("--model"), QStringLiteral("VR-10"),
           QString::fromLatin1(kHexName)});
    int boardsSeen = 0;
    bool killed = false;
    const Outcome run = Finish([&](const QJsonObject& o) {
        if (IsKind(o, "board")) {
            ++boardsSeen;
            sim->Reset();  // the next board
        }
        if (!killed && boardsSeen == 1 && IsKind(o, "progress")
            && o.value(QStringLiteral("percent")).toInt() >= 20) {
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            killed = true;
        }
    });

    EXPECT_TRUE(killed);
    EXPECT_EQ(run.exit, -1);  // killed
    QByteArray raw;
    const std::vector<QStringList> log = LogLines(&raw);
    ASSERT_EQ(log.size(), 1u) << raw.toStdString();
    EXPECT_TRUE(raw.endsWith('\n'));
    ASSERT_EQ(log[0].size(), kLogFields) << raw.toStdString();
    EXPECT_TRUE(QDateTime::fromString(log[0][0], Qt::ISODateWithMs).isValid()) << raw.toStdString();
    EXPECT_TRUE(log[0][0].endsWith(QLatin1Char('Z'))) << "UTC";
    EXPECT_EQ(log[0][3], HexSha256());
    EXPECT_EQ(log[0][5], QStringLiteral("done"));
}

// kill -9 of the process that runs several boards, while they take their records: each board's
// own process stops as on Ctrl-C and writes its line, so no board in progress goes unlogged.
TEST_F(BoardFarmTest, BoardsInProgressAreLoggedWhenTheirParentIsKilled)
{
    constexpr int kRecords = 400;
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, Image(kRecords * 16), 16)));
    targetsim::Options slow;
    slow.replyDelayMs = 2;
    const QStringList ports{AddBoard(slow), AddBoard(slow)};
    Start({QStringLiteral("--json"), QStringLiteral("--log"), QString::fromLatin1(kLogName),
           QStringLiteral("--port"), ports.join(QLatin1Char(',')), QStringLiteral("--model"),
           QStringLiteral("VR-10"), QString::fromLatin1(kHexName)});
    std::set<QString> under;
    bool killed = false;
    Finish([&](const QJsonObject& o) {
        if (IsKind(o, "progress") && o.value(QStringLiteral("percent")).toInt() >= 10)
            under.insert(o.value(QStringLiteral("port")).toString());
        if (!killed && under.size() == 2) {
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            killed = true;
        }
    });
    ASSERT_TRUE(killed);
    std::vector<QStringList> log;
    for (int i = 0; i < 100 && log.size() < 2; ++i) {   // the boards end on their own
        QThread::msleep(50);
        log = LogLines();
    }
    ASSERT_EQ(log.size(), 2u);
    std::set<QString> logged;
    for (const QStringList& fields : log) {
        ASSERT_EQ(fields.size(), kLogFields);
        logged.insert(fields[1]);
        EXPECT_EQ(fields[5], QStringLiteral("interrupted"));
    }
    EXPECT_EQ(logged, std::set<QString>(ports.begin(), ports.end()));
}

}  // namespace
