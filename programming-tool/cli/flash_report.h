#pragma once
// What bramlet-flash tells while it runs. Standard error carries the progress for a person: on a
// terminal one line redrawn with a bar (percentage, bytes, rate, time left), otherwise plain
// lines, nothing with --quiet; failures are told in any case. With --json standard output carries
// one JSON object a line for other programs:
//   {"kind":"step","port":P,"text":"CPU: Erasing Bank 0 ..."}
//   {"kind":"step","port":P,"text":"CPU: Erasing Bank 3 ..., Done","end":"done"}   (a step's end)
//   {"kind":"progress","port":P,"percent":57,"bytes":150016,"total":262144}
//   {"kind":"reply","port":P,"code":"3F","text":"Checksum Error : (3F ?)"}
//   {"kind":"retry","port":P,"line":3,"address":"000020","attempt":1,"retries":2,"text":"..."}
//   {"kind":"board","port":P,"board":3,"status":"done","exit":0,"done":3,"failed":0}   (--repeat)
//   {"kind":"result","port":P,"status":"no-answer","exit":4,"message":"..."}            (last)
// With several ports every board's lines come through as they are, and the last line is the run's
// own result, without "port": {"kind":"result","status":...,"exit":...,"message":TALLY,
// "boards":[{"port":P,"status":...,"exit":...,"done":1,"failed":0,"seconds":...,"message":...}],
// "done":N,"failed":M} (board_farm.h).

#include "bench_items.h"
#include "exit_status.h"
#include "report_lines.h"

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdio>

class FlashReport {
public:
    // port: the device the run talks to, named in every JSON object.
    FlashReport(ProgressStyle style, bool json, std::FILE* err = stderr, std::FILE* out = stdout);

    void SetPort(const QString& port) { port_ = port; }

    // How a text of status panel 1 stands to the step.
    enum class StepText { Begins, Done, Error };
    // Status panel 1 has a new text: a step's (or its next part's), or the step's text with
    // ", Done" or ", Error" when it ends.
    void Step(const QString& text, StepText kind = StepText::Begins);
    // The percentage shown changed; bytes of total dealt with.
    void Progress(int percent, qint64 bytes, qint64 total);
    // The target sent a reply code (or a wrong identification byte).
    void Reply(const QByteArray& reply, const QString& text);
    // A record answered with the loader's checksum error goes out again (attempt of retries); line
    // is 0 for a record of a binary image. text says so for a person (not with --quiet).
    void Retry(int line, quint32 address, int attempt, int retries, const QString& text);
    // A line of the program's own for the person watching (not with --quiet).
    void Say(const QString& text);
    // A failure, told on standard error whatever the style: the first line after the program's
    // name, the others indented.
    void Failure(const QString& text);
    // --repeat: one board has ended.
    void Board(int number, ExitStatus status, int done, int failed);
    // The run has ended; message is what was said about it (empty when done).
    void Result(ExitStatus status, const QString& message, const QJsonObject& extra = {});
    // --check: one item, ok or a problem (on standard error; a problem also with --quiet).
    void CheckLine(const BenchItem& item);
    // --list-ports: one device.
    void Json(const QJsonObject& object);

private:
    void EndLine();
    void Redraw(const QString& text, const QString& tail = QString());
    QString Bar(int percent, qint64 bytes, qint64 total) const;

    ProgressStyle style_;
    bool json_;
    std::FILE* err_;
    std::FILE* out_;
    QString port_;
    QString step_;            // status panel 1 now
    bool lineOpen_ = false;   // a redrawn line is on the terminal
    // Progress of the step under way.
    bool progressing_ = false;
    int percent_ = 0;
    qint64 bytes_ = 0;
    qint64 total_ = 0;
    std::chrono::steady_clock::time_point stepStart_;
    int lastTenth_ = -1;      // plain lines: the tenths of the step told (-1 before any step)
};
