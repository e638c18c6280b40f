#pragma once
// Several boards at once: one process per port, this same program again with that one port, so
// that a failure, hang or crash on one board never touches another and the program-wide state of
// a run stays one per board. The runner starts them, hands each JSON line they write to the
// program's job, keeps the last lines of their standard error, draws the job's live table on a
// terminal (redrawn in place, lines said above it), passes a stop signal on to every board once
// and returns when every process has ended. A board's process has a process group of its own,
// so that a Ctrl-C on the terminal reaches it once, from here; and it stops as on SIGTERM when
// this process dies.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>

// How one board's process ended.
struct FarmEnd {
    bool normal = true;      // it exited; false: it crashed, was killed or did not start
    int exitCode = -1;       // its exit status when normal
    QString error;           // the process's error when not normal
    QStringList errorTail;   // the last lines of its standard error (kFarmErrorTailLines at most)
};

inline constexpr int kFarmErrorTailLines = 5;

// What a program gives the runner: how to run one board and what to make of its lines.
class FarmJob {
public:
    virtual ~FarmJob() = default;
    // The arguments of the process for the port at index (0-based).
    virtual QStringList Arguments(int index) const = 0;
    // A JSON object the board's process wrote on its standard output.
    virtual void Line(int index, const QJsonObject& line) = 0;
    // The board's process has ended (its last lines were handed over before).
    virtual void Ended(int index, const FarmEnd& end) = 0;
    // The live table: a head line and one row per port.
    virtual QStringList Table() const = 0;
};

class FarmRunner {
public:
    // ports: one process each; table: redraw the job's table on err while the boards run.
    FarmRunner(const QStringList& ports, FarmJob& job, bool table, std::FILE* err = stderr);
    ~FarmRunner();
    FarmRunner(const FarmRunner&) = delete;
    FarmRunner& operator=(const FarmRunner&) = delete;

    // Runs every board to its end. The table, when drawn, stays on the terminal.
    void Run();
    // A line for the person watching, above the table while it is redrawn.
    void Say(const QString& text);
    // True once a stop signal was passed on to the boards.
    bool StopPassedOn() const;
    bool Ended(int index) const;

private:
    struct State;
    std::unique_ptr<State> s_;
};
