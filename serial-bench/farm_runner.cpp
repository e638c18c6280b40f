// Several boards at once: one process per port, followed through its JSON lines.

#include "farm_runner.h"

#include "stop_request.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRedrawMs = 250;   // the table on a terminal is redrawn at most this often

// One child process per port; ended is set once, in Finished, which turns any later finished or
// error signal for it into a no-op.
struct Board {
    std::unique_ptr<QProcess> process;
    QByteArray partialError;   // standard error after its last line end
    // The last kFarmErrorTailLines non-blank, trimmed lines of the child's standard error, handed
    // on in FarmEnd.
    QStringList errorTail;
    bool ended = false;
};

}  // namespace

// Shared by every signal handler; job is held by reference, so the caller's FarmJob must outlive
// the runner. loop is set only while Run is running.
struct FarmRunner::State {
    QStringList ports;
    FarmJob& job;
    bool table;
    std::FILE* err;
    std::vector<Board> boards;
    QEventLoop* loop = nullptr;
    bool stopPassedOn = false;
    bool live = false;     // the table is redrawn in place
    // How many lines up Draw and Erase move the cursor before rewriting.
    int tableLines = 0;    // lines of the table on the terminal

    State(const QStringList& p, FarmJob& j, bool t, std::FILE* e) : ports(p), job(j), table(t), err(e) {}

    void Write(const QByteArray& bytes)
    {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), err);
        std::fflush(err);
    }

    // Moves up over the previous table (ESC[nA), then writes each line after a carriage return and
    // clear-to-end-of-line; a 3-line table moves up 3 before the next draw.
    void Draw()
    {
        QByteArray text;
        if (tableLines > 0)
            text = "\033[" + QByteArray::number(tableLines) + "A";
        const QStringList lines = job.Table();
        for (const QString& line : lines)
            text += "\r\033[K" + line.toLocal8Bit() + "\n";
        Write(text);
        tableLines = static_cast<int>(lines.size());
    }

    // Moves up over the table and clears to the end of the screen (ESC[J), so what Say writes
    // takes its place.
    void Erase()
    {
        if (tableLines == 0)
            return;
        Write("\033[" + QByteArray::number(tableLines) + "A\r\033[J");
        tableLines = 0;
    }

    // Only whole lines are read; a partial line stays in the process's buffer until its end
    // arrives. Lines that are not a non-empty JSON object are dropped.
    void TakeOutput(int index)
    {
        QProcess& p = *boards[index].process;
        while (p.canReadLine()) {
            const QJsonDocument doc = QJsonDocument::fromJson(p.readLine().trimmed());
            if (doc.isObject() && !doc.object().isEmpty())
                job.Line(index, doc.object());
        }
    }

    // Keeps everything after the last line end for later: from "a\nb\nc", "a" and "b" are kept and
    // "c" waits.
    void TakeErrors(int index)
    {
        Board& b = boards[index];
        b.partialError += b.process->readAllStandardError();
        const qsizetype end = b.partialError.lastIndexOf('\n');
        if (end < 0)
            return;
        const QString text = QString::fromLocal8Bit(b.partialError.left(end));
        b.partialError.remove(0, end + 1);
        Keep(b, text);
    }

    static void Keep(Board& b, const QString& text)
    {
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!line.trimmed().isEmpty())
                b.errorTail << line.trimmed();
        }
        while (b.errorTail.size() > kFarmErrorTailLines)
            b.errorTail.removeFirst();
    }

    // Drains the remaining output, then keeps the unterminated error text as a last line. A crash
    // or failed start reports code -1 with the process's error string.
    void Finished(int index, bool normal, int code)
    {
        Board& b = boards[index];
        if (b.ended)
            return;
        TakeOutput(index);
        TakeErrors(index);
        Keep(b, QString::fromLocal8Bit(b.partialError));
        b.partialError.clear();
        b.ended = true;
        job.Ended(index, FarmEnd{normal, normal ? code : -1, normal ? QString() : b.process->errorString(),
                                 b.errorTail});
        if (AllEnded() && loop)
            loop->quit();
    }

    bool AllEnded() const
    {
        return std::all_of(boards.cbegin(), boards.cend(), [](const Board& b) { return b.ended; });
    }

    // Runs at most once; a child not yet started has process id 0 and gets no signal.
    void PassStopOn()
    {
        if (stopPassedOn)
            return;
        stopPassedOn = true;
        for (const Board& b : boards) {
            if (!b.ended && b.process->processId() > 0)
                ::kill(static_cast<pid_t>(b.process->processId()), SIGINT);
        }
    }

    void Start(int index)
    {
        Board& b = boards[index];
        b.process = std::make_unique<QProcess>();
        QProcess* p = b.process.get();
        p->setProgram(QCoreApplication::applicationFilePath());
        p->setArguments(job.Arguments(index));
        // In its own process group, the child is not reached by a terminal's Ctrl-C except through
        // PassStopOn; the parent-death signal ends it with SIGTERM if this process dies.
        p->setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        QObject::connect(p, &QProcess::readyReadStandardOutput, p, [this, index] { TakeOutput(index); });
        QObject::connect(p, &QProcess::readyReadStandardError, p, [this, index] { TakeErrors(index); });
        QObject::connect(p, &QProcess::finished, p, [this, index](int code, QProcess::ExitStatus how) {
            Finished(index, how == QProcess::NormalExit, code);
        });
        // Other errors are left to the finished signal, which ends the board.
        QObject::connect(p, &QProcess::errorOccurred, p, [this, index](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                Finished(index, false, -1);
        });
        p->start();
    }
};

FarmRunner::FarmRunner(const QStringList& ports, FarmJob& job, bool table, std::FILE* err)
    : s_(std::make_unique<State>(ports, job, table, err))
{
}

FarmRunner::~FarmRunner() = default;

void FarmRunner::Run()
{
    QEventLoop loop;
    s_->loop = &loop;
    QObject::connect(&StopNotice::Instance(), &StopNotice::raised, &loop, [this] { s_->PassStopOn(); });
    QTimer redraw;
    redraw.setInterval(kRedrawMs);
    QObject::connect(&redraw, &QTimer::timeout, &loop, [this] { s_->Draw(); });
    s_->boards.resize(static_cast<size_t>(s_->ports.size()));
    for (int i = 0; i < static_cast<int>(s_->boards.size()); ++i)
        s_->Start(i);
    // A stop raised before the children were started is passed on as well.
    if (StopRequested())
        s_->PassStopOn();
    if (s_->table) {
        s_->live = true;
        s_->Draw();
        redraw.start();
    }
    // Skipped when every board has already ended, since their quit came before exec.
    if (!s_->AllEnded())
        loop.exec();
    redraw.stop();
    s_->loop = nullptr;
    // A final draw shows the end state; zeroing tableLines keeps the next Say from erasing it.
    if (s_->table) {
        s_->Draw();
        s_->live = false;
        s_->tableLines = 0;   // the last table stays
    }
}

// While live, the table is erased, the text written, and the table redrawn below it, so messages
// scroll above the table.
void FarmRunner::Say(const QString& text)
{
    if (s_->live)
        s_->Erase();
    s_->Write(text.toLocal8Bit() + '\n');
    if (s_->live)
        s_->Draw();
}

bool FarmRunner::StopPassedOn() const
{
    return s_->stopPassedOn;
}

// index must be below the number of ports; boards exist only once Run has sized them.
bool FarmRunner::Ended(int index) const
{
    return s_->boards[static_cast<size_t>(index)].ended;
}
