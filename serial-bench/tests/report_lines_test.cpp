// What both command lines write alike: the JSON lines, the result object, the plain progress lines.
#include "report_lines.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// A null port string leaves the "port" key out; otherwise it lands between "kind" and "text" in
// key order, and the escaped newline keeps each record on one line.
TEST(ReportLines, JsonLineIsOneCompactObjectNamingItsPort)
{
    const QJsonObject object{{QStringLiteral("kind"), QStringLiteral("step")}, {QStringLiteral("text"), "a\nb"}};
    EXPECT_EQ(JsonLine(object, QStringLiteral("/dev/ttyUSB0")),
              QByteArray(R"({"kind":"step","port":"/dev/ttyUSB0","text":"a\nb"})" "\n"));
    EXPECT_EQ(JsonLine(object, QString()), QByteArray(R"({"kind":"step","text":"a\nb"})" "\n"));
}

TEST(ReportLines, ResultCarriesStatusExitAndMessageOverTheExtras)
{
    // The extras carry "kind":"board", yet the expected text says "result": the status, exit,
    // message and kind fields win over same-named extras, while "seconds" passes through
    // unchanged.
    const QJsonObject result = ResultObject(ExitStatus::NoAnswer, QStringLiteral("no board"),
                                            {{QStringLiteral("kind"), QStringLiteral("board")},
                                             {QStringLiteral("seconds"), 1.5}});
    EXPECT_EQ(QJsonDocument(result).toJson(QJsonDocument::Compact),
              QByteArray(R"({"exit":4,"kind":"result","message":"no board","seconds":1.5,"status":"no-answer"})"));
}

TEST(ReportLines, PlainProgressOnceATenth)
{
    // The percentages a step reports, and the lines they give.
    const int percents[] = {0, 3, 9, 10, 10, 19, 35, 36, 100};
    // Each true marks a newly crossed tenth: 10 reaches tenth 1 and the repeated 10 is silent, 35
    // jumps to tenth 3 in one line, 36 stays there, and 100 reaches 10.
    const bool told[] = {false, false, false, true, false, false, true, false, true};
    int tenths = 0;
    for (size_t i = 0; i < std::size(percents); ++i)
        EXPECT_EQ(ProgressTenthReached(percents[i], &tenths), told[i]) << percents[i] << "%";
    EXPECT_EQ(tenths, 10);
    EXPECT_EQ(ProgressLineText(QStringLiteral("CPU: Sending"), 57, 150016, 262144),
              QStringLiteral("CPU: Sending: 57% (150016 of 262144 bytes)"));
    // 187 seconds is 3 minutes 7 seconds, with the seconds padded to two digits.
    EXPECT_EQ(MinutesSeconds(187), QStringLiteral("3:07"));
    EXPECT_EQ(MinutesSeconds(0), QStringLiteral("0:00"));
}

}  // namespace
