#pragma once
// A serial port on the network as a port line, on the bench's network port (gensio_port.h):
// Telnet with COM port control (RFC 2217) sets the line through the server, a raw TCP stream
// leaves the line settings to the server, and a gensio string reaches a server that exports with
// TLS. Every wait blocks with a deadline.
//
// What a port server does not answer is not waited for twice: a control-line request (DTR, RTS)
// left unanswered counts as "not supported" for the rest of the connection, as a
// pseudo-terminal's refusal does. The line says why it failed as a PortFault with the details
// below; what the operator reads is each program's own words (NetworkLineWords).

#include "gensio_port.h"
#include "port_line.h"

#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <optional>

// A line setting the server did not set as asked.
struct SettingRefusal {
    GensioSetting setting = GensioSetting::Baud;
    unsigned asked = 0;
    std::optional<unsigned> answered;  // nothing: no answer in time
    LineSettings settings;             // the whole line format asked for
};

// The time limits of a network line.
struct NetworkLineTimes {
    int connectMs = 5000;         // host lookup and connection
    int negotiationMs = 3000;     // the server's answer to the offer of COM port control
    int settingAnswerMs = 3000;   // its answers to the line settings
    // For the answer to a DTR or RTS request: controlAnswerFactor times as long as the server
    // took to answer the line settings, within the bounds (a fixed time when they are equal).
    int controlAnswerMinMs = 250;
    int controlAnswerMaxMs = 250;
    int controlAnswerFactor = 1;
    // Once a control-line request went unanswered, later ones still go to the server (without
    // waiting for an answer), or not at all.
    bool askUnansweredLines = false;
    int closeDrainMs = 1000;      // bytes still queued go out before the connection closes
    int writeStallMs = 5000;      // a write the connection takes nothing of this long gives up
};

// Each program's words for what a network line says; an empty text is not said. Unset, the
// system's words.
struct NetworkLineWords {
    // Why the connection did not come up (why: the system's words).
    std::function<QString(GensioFailure failure, const QString& why)> openFailure;
    std::function<QString(const SettingRefusal& refusal)> settingRefused;
    // Notes: a raw TCP stream keeps the server's line settings; the server does not answer
    // control-line requests (waitedMs: how long was waited).
    std::function<QString(const LineSettings& settings)> serverKeepsSettings;
    std::function<QString(qint64 waitedMs)> controlLinesUnanswered;
    // Said on every open of a TLS export whose checks the name turns off (allow-authfail).
    std::function<QString()> verificationOff;
};

class NetworkPortLine final : public PortLine {
public:
    // target: where the server is; nothing when the name is not a network port's, badAddress
    // then telling why.
    NetworkPortLine(std::optional<GensioTarget> target, const QString& badAddress,
                    NetworkLineTimes times = {}, NetworkLineWords words = {});
    ~NetworkPortLine() override;
    NetworkPortLine(const NetworkPortLine&) = delete;
    NetworkPortLine& operator=(const NetworkPortLine&) = delete;

    bool Open() override;
    // Bytes that came before the server closed can still be read.
    bool IsOpen() const override;
    void Close() override;
    bool ApplySettings(const LineSettings& settings) override;
    bool SetDtr(bool high) override;
    bool SetRts(bool high) override;
    // The requests go to the server without waiting for its answers.
    void RestLines(bool dtr, std::optional<bool> rts) override;
    // The server's adapter is no business of this side's; the connection sends without delay.
    bool RequestLowLatency() override { return false; }
    void RestoreLatency() override {}
    qint64 BytesWaiting() override;
    qint64 Read(unsigned char* buffer, qint64 maxCount) override;
    // Every byte is handed to the connection before returning.
    bool Write(const unsigned char* bytes, qint64 count) override;
    bool WaitForData(int ms) override;
    void Purge(PurgeScope scope) override;
    PortFault Fault() const override { return fault_; }
    QString ErrorText() const override;
    QStringList TakeNotes() override;
    bool ReadModemLines(ModemLines& lines) override;
    bool WaitModemLinesChange(int ms) override;

private:
    bool Connected() const;
    bool SetControlLine(GensioSetting setting, unsigned value);
    void Fail(PortFault fault, const QString& text);
    // Notes a failed connection's fault once.
    void NoteLost();
    void Note(const QString& text);

    std::optional<GensioTarget> target_;
    QString badAddress_;
    NetworkLineTimes times_;
    NetworkLineWords words_;
    std::unique_ptr<GensioPort> port_;
    bool open_ = false;
    bool controlLinesUnanswered_ = false;
    qint64 slowestAnswerMs_ = 0;  // the longest the server took to answer the line settings
    PortFault fault_ = PortFault::None;
    QString error_;
    QStringList notes_;
};
