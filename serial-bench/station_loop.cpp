#include "station_loop.h"

#include "stop_request.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace {

// A port back this long before it fails again has worked meanwhile, even when no board went
// through (a long wait for a board to be taken out): its failure is a new one.
constexpr qint64 kNewFaultAfterMs = 10000;

class Station {
public:
    Station(const StationPort& port, const StationRules& rules) : port_(port), rules_(rules), worked_(rules.portWorked) {}

    StationEnd Run();

private:
    enum class Wait { None, Seated, TakenOut };

    StationEnd Finish(StationStop stop)
    {
        end_.stop = stop;
        end_.tally = tally_;
        return end_;
    }
    // The port has failed: said once, then opened again until it is back. False when the station
    // ends instead (end_.stop says why).
    bool Recover();
    // A board or a switch wait went through: the port works, and a later failure is a new one.
    void Worked()
    {
        worked_ = true;
        faultSince_ = -1;
    }

    const StationPort& port_;
    const StationRules& rules_;
    StationEnd end_;
    StationTally tally_;
    bool worked_;              // the port has worked in this run
    qint64 faultSince_ = -1;   // when the port failed, while it has not worked since
    int retryMs_ = 0;          // the next pause before a try
    qint64 backAt_ = -1;       // when the port came back last
    StationStop recoverStop_ = StationStop::PortGone;
};

bool Station::Recover()
{
    recoverStop_ = StationStop::PortGone;
    end_.portFault = worked_;
    if (!worked_ || rules_.giveUpAfterMs <= 0)
        return false;
    // A port that stayed up a while since it came back and fails again meets a new fault.
    if (faultSince_ >= 0 && backAt_ >= 0 && port_.nowMs() - backAt_ >= kNewFaultAfterMs)
        faultSince_ = -1;
    if (faultSince_ < 0) {
        // A new fault: said once. Faults that follow before anything went through again belong
        // to it, and keep its pauses and its time.
        faultSince_ = port_.nowMs();
        retryMs_ = 0;
        port_.portLost();
    }
    for (int tries = 1;; ++tries) {
        if ((retryMs_ > 0 && !port_.pause(retryMs_)) || port_.stopRequested()) {
            recoverStop_ = StationStop::Stopped;
            end_.portAway = true;
            return false;
        }
        retryMs_ = retryMs_ == 0 ? rules_.retryFirstMs : std::min(retryMs_ * 2, rules_.retryLongestMs);
        if (port_.reopen()) {
            ++tally_.portFaults;
            backAt_ = port_.nowMs();
            port_.portBack(tries, backAt_ - faultSince_);
            return true;
        }
        const qint64 left = faultSince_ + rules_.giveUpAfterMs - port_.nowMs();
        if (left <= 0)
            return false;
        retryMs_ = static_cast<int>(std::min<qint64>(retryMs_, left));
    }
}

StationEnd Station::Run()
{
    Wait next = rules_.switched ? Wait::Seated : Wait::None;
    int atOnce = 0;
    for (int board = 1;;) {
        end_.board = board;
        if (next != Wait::None) {
            const bool seated = next == Wait::Seated;
            end_.waitingSeated = seated;
            switch (port_.waitSwitch(seated)) {
            case BoardWaitEnd::Stopped:
                return Finish(StationStop::Stopped);
            case BoardWaitEnd::CannotTell:
            case BoardWaitEnd::TimedOut:
                if (port_.stopRequested())
                    return Finish(StationStop::Stopped);
                if (port_.portWorks())
                    return Finish(StationStop::SwitchUnreadable);
                if (!Recover())
                    return Finish(recoverStop_);
                continue;  // the same wait on the port as it is back
            case BoardWaitEnd::Swapped:
                Worked();
                next = Wait::Seated;  // taken out and another seated: the next board is there
                continue;
            case BoardWaitEnd::Reached:
                Worked();
                if (!seated) {
                    next = Wait::Seated;
                    continue;
                }
                break;
            }
        }
        const StationBoard outcome = port_.runBoard(board);
        end_.last = outcome;
        if (!outcome.board) {
            // Nothing answered: no board to account for, only the reason the port stops.
            if (outcome.status == ExitStatus::Interrupted || port_.stopRequested())
                return Finish(StationStop::Stopped);
            if (outcome.status == ExitStatus::NoAnswer)
                return Finish(StationStop::NoFurtherBoard);
            if (outcome.status == ExitStatus::SerialPort) {
                if (!Recover())
                    return Finish(recoverStop_);
                continue;
            }
            return Finish(StationStop::BoardEnds);
        }
        if (!rules_.switched)
            worked_ = true;  // the board answered through the port: a failure of it is a fault
        ++tally_.boards;
        if (outcome.status == ExitStatus::Done) {
            ++tally_.done;
        } else {
            ++tally_.failed;
            tally_.lastFailure = outcome.status;
        }
        if (!port_.endBoard(board, outcome, tally_))
            return Finish(StationStop::NotRecorded);
        ++board;
        // A stop request that comes once the board has ended is seen by the next wait.
        if (outcome.status == ExitStatus::Interrupted)
            return Finish(StationStop::BoardStopped);
        if (outcome.status == ExitStatus::InputFile)
            return Finish(StationStop::BoardEnds);
        if (outcome.status == ExitStatus::SerialPort) {
            // The board under way was logged with the failure; the port comes back for the next.
            if (!Recover())
                return Finish(recoverStop_);
            next = rules_.switched ? Wait::TakenOut : Wait::None;
            atOnce = 0;
            continue;
        }
        Worked();
        if (rules_.switched) {
            // Each board is another: one that failed is taken out like one that was done.
            next = Wait::TakenOut;
            continue;
        }
        atOnce = outcome.status != ExitStatus::Done && outcome.ms < kStationAtOnceMs ? atOnce + 1 : 0;
        if (atOnce >= kStationAtOnceInARow) {
            end_.atOnce = atOnce;
            return Finish(StationStop::FailedAtOnce);
        }
    }
}

}  // namespace

StationEnd RunStation(const StationPort& port, const StationRules& rules)
{
    Station station(port, rules);
    return station.Run();
}

bool PauseUnlessStopped(int ms)
{
    if (StopRequested())
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&StopNotice::Instance(), &StopNotice::raised, &loop, &QEventLoop::quit);
    timer.start(std::max(ms, 0));
    if (!StopRequested())
        loop.exec();
    return !StopRequested();
}

QString PortFaultsText(const StationTally& tally)
{
    if (tally.portFaults == 0)
        return QString();
    return QStringLiteral("%1 port fault%2 survived").arg(tally.portFaults).arg(tally.portFaults == 1 ? "" : "s");
}
