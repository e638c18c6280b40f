// bramlet-flash with several boards at once (one process per port) and the station log, against
// simulated controllers on pseudo-terminals.

#include "flash_run.h"
#include "wire_support.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace wire;
using namespace flashrun;

namespace {

// The boards of a station: one simulated controller each; the runs take place in the first one's
// folder, where the application file and the loaders are.
struct Station {
    explicit Station(const std::vector<targetsim::Options>& boards)
    {
        for (const targetsim::Options& options : boards) {
            rigs.push_back(std::make_unique<Rig>(options));
            started = started && rigs.back()->started;
        }
    }
    Rig& first() { return *rigs.front(); }
    QString Port(size_t i) const { return QString::fromStdString(rigs[i]->sim->DevicePath()); }
    QByteArray Flash(size_t i, qsizetype size) const
    {
        return Bytes(rigs[i]->sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(size)));
    }

    std::vector<std::unique_ptr<Rig>> rigs;
    bool started = true;
};

// The result line's entry for a port.
QJsonObject BoardOf(const QJsonObject& result, const QString& port)
{
    for (const QJsonValue& board : result.value(QStringLiteral("boards")).toArray()) {
        if (board.toObject().value(QStringLiteral("port")).toString() == port)
            return board.toObject();
    }
    return {};
}

// A pattern for a line of the end: what it begins with, blanks (the table's column), then the text.
QString Line(const QString& start, const char* text)
{
    return QRegularExpression::escape(start) + QStringLiteral(" *")
           + QRegularExpression::escape(QString::fromLatin1(text));
}

// Three boards, the second answering a record with a checksum error (sent once: --retries 0
// reaches every board): the others are programmed, the run ends with the target's error, and
// each board's result is told.
TEST(BoardFarm, OneBoardFailsTheOthersAreDone)
{
    targetsim::Options failing;
    failing.faultReply = targetsim::FaultReply{kCpuBanks + 3, '?'};
    Station station({{}, failing, {}});
    ASSERT_TRUE(station.started);
    const Application appl = MakeApplication();
    ASSERT_TRUE(WriteFile(station.first().Path("Appl.sre"), appl.text));

    Flash flash(station.first(), {QStringLiteral("--port"), station.Port(0) + QLatin1Char(',') + station.Port(1),
                                  QStringLiteral("--port"), station.Port(2), QStringLiteral("--json"),
                                  QStringLiteral("--retries"), QStringLiteral("0"), QStringLiteral("Appl.sre")});
    EXPECT_EQ(flash.Finish(), 5) << flash.err.toStdString();
    QJsonObject result;
    ASSERT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
    EXPECT_EQ(result.value(QStringLiteral("exit")).toInt(), 5);
    EXPECT_EQ(result.value(QStringLiteral("done")).toInt(), 2);
    EXPECT_EQ(result.value(QStringLiteral("failed")).toInt(), 1);
    const char* statuses[] = {"done", "target-error", "done"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(BoardOf(result, station.Port(i)).value(QStringLiteral("status")).toString(),
                  QLatin1String(statuses[i]));
        // Every board's own lines name its port.
        EXPECT_TRUE(flash.out.contains("\"port\":\"" + station.Port(i).toUtf8() + "\"")) << flash.out.toStdString();
    }
    EXPECT_EQ(station.Flash(0, appl.image.size()), appl.image);
    EXPECT_EQ(station.Flash(2, appl.image.size()), appl.image);
    for (const QString& text : {Line(station.Port(0), "done ("),
                                Line(station.Port(1), "FAILED: target-error (exit 5)"),
                                Line("  ", "Checksum Error : (3F ?)"), Line(station.Port(2), "done ("),
                                Line("\n", "3 boards: 2 done, 1 failed.")})
        EXPECT_TRUE(QString::fromLocal8Bit(flash.err).contains(QRegularExpression(text)))
            << text.toStdString() << " in:\n" << flash.err.toStdString();
}

// Ctrl-C while two boards are being programmed: each stops between two records and closes its
// port, and the run ends as interrupted.
TEST(BoardFarm, CtrlCStopsEveryBoard)
{
    targetsim::Options slow;
    slow.replyDelayMs = 3;   // about 1.5 s for the image below
    Station station({slow, slow});
    ASSERT_TRUE(station.started);
    const int imageSize = 512 * 64;
    ASSERT_TRUE(WriteFile(station.first().Path("image.bin"), Pattern(imageSize, 5)));
    Flash flash(station.first(), {QStringLiteral("--port"), station.Port(0), QStringLiteral("--port"), station.Port(1),
                                  QStringLiteral("--json"), QStringLiteral("--trace"),
                                  station.first().Path("trace.txt"), QStringLiteral("image.bin")});
    // Both boards under way.
    QSet<QString> programming;
    for (QJsonObject line = flash.Next(QStringLiteral("progress")); !line.isEmpty() && programming.size() < 2;
         line = flash.Next(QStringLiteral("progress"))) {
        if (line.value(QStringLiteral("percent")).toInt() >= 10)
            programming << line.value(QStringLiteral("port")).toString();
    }
    ASSERT_EQ(programming.size(), 2) << flash.out.toStdString();
    flash.Interrupt();
    ASSERT_EQ(flash.Finish(), 130) << flash.err.toStdString();
    QJsonObject result;
    ASSERT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(BoardOf(result, station.Port(i)).value(QStringLiteral("status")).toString(),
                  QStringLiteral("interrupted"));
        QFile trace(station.first().Path("trace.txt") + QLatin1Char('.') + QString::number(i + 1));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        EXPECT_TRUE(trace.readAll().trimmed().endsWith("# close"));
        const qsizetype records =
            Bytes(station.rigs[i]->sim->Received()).size() - kBootBytes - kCpuBanks * kErasePacketBytes;
        EXPECT_GT(records, 0);
        EXPECT_LT(records, imageSize);
        EXPECT_EQ(records % kImageRecordBytes, 0) << records << " bytes of records";
    }
    EXPECT_TRUE(flash.err.contains("Interrupted by Ctrl-C at: CPU: Sending image.bin")) << flash.err.toStdString();
}

// --repeat on two fixtures: each port takes its own next board, with a tally per port; Ctrl-C
// while both wait ends the run as done.
TEST(BoardFarm, RepeatKeepsATallyPerPort)
{
    Station station({{}, {}});
    ASSERT_TRUE(station.started);
    const Application appl = MakeApplication();
    ASSERT_TRUE(WriteFile(station.first().Path("Appl.sre"), appl.text));
    Flash flash(station.first(), {QStringLiteral("--port"), station.Port(0) + QLatin1Char(',') + station.Port(1),
                                  QStringLiteral("--repeat"), QStringLiteral("--json"), QStringLiteral("Appl.sre")});
    // The first port gets a second board, the other none.
    QMap<QString, int> boards;
    bool reset = false;
    while (boards.value(station.Port(0)) < 2 || boards.value(station.Port(1)) < 1) {
        const QJsonObject line = flash.Next(QStringLiteral("board"));
        ASSERT_FALSE(line.isEmpty()) << flash.out.toStdString();
        EXPECT_EQ(line.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        boards[line.value(QStringLiteral("port")).toString()] = line.value(QStringLiteral("done")).toInt();
        if (!reset && boards.value(station.Port(0)) == 1) {
            station.rigs[0]->sim->Reset();
            reset = true;
        }
    }
    flash.Interrupt();
    EXPECT_EQ(flash.Finish(), 0) << flash.err.toStdString();
    QJsonObject result;
    ASSERT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
    EXPECT_EQ(BoardOf(result, station.Port(0)).value(QStringLiteral("done")).toInt(), 2);
    EXPECT_EQ(BoardOf(result, station.Port(1)).value(QStringLiteral("done")).toInt(), 1);
    for (const QString& text : {Line(station.Port(0), "2 programmed, 0 failed"),
                                Line(station.Port(1), "1 programmed, 0 failed"),
                                Line("\n", "Tally: 3 programmed, 0 failed on 2 ports.")})
        EXPECT_TRUE(QString::fromLocal8Bit(flash.err).contains(QRegularExpression(text)))
            << text.toStdString() << " in:\n" << flash.err.toStdString();
}

// The station log after kill -9 in the middle of the third board: the two boards before it are
// there, each line whole.
TEST(StationLog, EarlierLinesSurviveKill)
{
    targetsim::Options options;
    options.replyDelayMs = 20;   // over a second per board: the kill comes well within the third
    Rig rig(options);
    ASSERT_TRUE(rig.started);
    const Application appl = MakeApplication();
    ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));
    const QString log = rig.Path("station.log");
    Flash flash(rig, PortArgs(rig) << QStringLiteral("--repeat") << QStringLiteral("--log") << log
                                   << QStringLiteral("Appl.sre"));
    for (int board = 1; board <= 2; ++board) {
        const QJsonObject line = flash.Next(QStringLiteral("board"));
        ASSERT_EQ(line.value(QStringLiteral("board")).toInt(), board) << flash.out.toStdString();
        rig.sim->Reset();
    }
    ASSERT_FALSE(flash.Next(QStringLiteral("progress")).isEmpty());
    flash.Kill();
    flash.Finish();

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.endsWith('\n'));
    const QList<QByteArray> lines = text.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    const QByteArray sha256 = QCryptographicHash::hash(appl.text, QCryptographicHash::Sha256).toHex();
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        ASSERT_EQ(fields.size(), 8) << line.toStdString();
        EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODateWithMs).isValid());
        EXPECT_EQ(fields[1], QByteArray::fromStdString(rig.sim->DevicePath()));
        EXPECT_EQ(fields[2], "Appl.sre");
        EXPECT_EQ(fields[3], sha256);
        EXPECT_EQ(fields[4], "cpu");
        EXPECT_EQ(fields[5], "done");
        EXPECT_GT(fields[6].toDouble(), 0.0);
        EXPECT_EQ(fields[7], "-");
    }
}

}  // namespace
