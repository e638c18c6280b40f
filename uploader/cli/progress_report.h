#pragma once
// What quorra-upload tells while it runs. Standard error: the steps and their progress (a bar on
// a terminal, plain lines otherwise, nothing with --quiet) and every failure (also with --quiet).
// Standard output, with --json only: one JSON object a line, of the kinds "step", "progress",
// "reply", "noise" (the reads of a step beyond its first 256, counted), "note", "retry", "board"
// (--repeat) and "result" (always the last line), each with the port's
// device.

#include "exit_status.h"
#include "report_lines.h"
#include "upload_host.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

// "prepare", "identify", "level1", "level2", "erase", "records".
const char* StepName(UploadStep step);

class ProgressReport {
public:
    ProgressReport(ProgressStyle style, bool json);
    ~ProgressReport();  // ends a bar still drawn
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    void SetPort(const QString& device);
    void SetBoard(int number);  // with --repeat: the board's number in every object; 0 for none

    void Step(UploadStep step, const QString& text);
    // The fixture's switch is waited on: "insert board" (seated) or "remove board", a step of its own.
    void SwitchWait(bool seated);
    // The identification and the erase: milliseconds waited so far, of limitMs (0: no limit).
    void Waiting(qint64 elapsedMs, qint64 limitMs);
    // The records: bytes of the hex file read so far, of total.
    void FileProgress(qint64 done, qint64 total);
    // Bytes the device sent (with --json only): in hex, the first 16 and how many more; as text
    // as well when they are a few printable characters.
    void Reply(const unsigned char* bytes, qint64 count);

    // A record answered "C" goes out again (attempt of retries): a line, not with --quiet; a
    // "retry".
    void RecordSentAgain(int line, int attempt, int retries);
    void Note(const QString& text);     // the program's own words; not with --quiet; a "note"
    void Problem(const QString& text);  // always
    // One board of --repeat, with the tally so far; details as in the result.
    void Board(int number, ExitStatus status, const QString& message, int done, int failed,
               QJsonObject details = {});
    // The last word: on standard error (a success only when not quiet) and the last JSON line.
    void Result(ExitStatus status, const QString& message, QJsonObject details);
    // What Result would write, without writing it: standard error's words and the JSON line.
    QByteArray ResultErrorText(ExitStatus status, const QString& message) const;
    QByteArray ResultJsonLine(ExitStatus status, const QString& message, QJsonObject details) const;

private:
    void Json(QJsonObject object);
    void TellNoise();  // the "noise" line of the reads a step did not show, if there were any
    QByteArray JsonLine(QJsonObject object, bool withBoard) const;
    void StartStep(const QString& name, const QString& text);  // the "step" object's name and text
    void Draw(const QString& line);
    void EndBar();
    void Say(const QString& text);

    ProgressStyle style_;
    bool json_;
    QString port_;
    int board_ = 0;
    UploadStep step_ = UploadStep::Prepare;
    // Reads of the device's bytes shown one by one in a step, and those only counted after them.
    static constexpr int kRepliesShownPerStep = 256;
    int repliesShown_ = 0;
    qint64 noiseReads_ = 0;
    qint64 noiseBytes_ = 0;
    QString stepText_;
    bool barDrawn_ = false;
    QElapsedTimer sinceDraw_;
    QElapsedTimer sinceStep_;
    qint64 lastSecond_ = -1;
    int lastPercent_ = -1;   // the percentage of the last "progress" object
    int tenthsTold_ = 0;     // plain lines: the tenths of the step told
};
