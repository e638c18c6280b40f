#pragma once
// Adapters for K-line and half-duplex RS-485 send every byte written straight back before the
// device's answer. EchoCheckedLine sits in front of such a line: it reads each byte written back,
// compares it with what was sent and passes on only the device's own bytes, so the upload reads
// its answers as on any other line. In the automatic mode the line counts as echoing when, while
// nothing but the bootstrap's 00h bytes has been written, the first byte read is 00h (the device
// never identifies with 00h); any other first byte, or any other byte written first, leaves the
// line alone for good.

#include "port_line.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>

enum class EchoMode { Auto, On, Off };

// "auto", "on", "off"; false for anything else.
bool ParseEchoMode(const QString& text, EchoMode& mode);

class EchoCheckedLine : public PortLine {
public:
    // Told once each: that the line echoes (a note), and that an echo differed (a fault; from
    // then on the line passes nothing more on, as a line that has gone quiet).
    using Tell = std::function<void(const QString& text)>;

    EchoCheckedLine(std::unique_ptr<PortLine> line, EchoMode mode, Tell note, Tell fault);

    bool Echoing() const { return state_ == State::Echoing; }

    bool Open() override { return line_->Open(); }
    bool IsOpen() const override { return line_->IsOpen(); }
    void Close() override { line_->Close(); }
    bool ApplySettings(const LineSettings& settings) override { return line_->ApplySettings(settings); }
    bool RequestLowLatency() override { return line_->RequestLowLatency(); }
    void RestoreLatency() override { line_->RestoreLatency(); }
    bool SetDtr(bool asserted) override { return line_->SetDtr(asserted); }
    bool SetRts(bool asserted) override { return line_->SetRts(asserted); }
    qint64 BytesWaiting() override;
    qint64 Read(unsigned char* buffer, qint64 maxCount) override;
    bool Write(const unsigned char* bytes, qint64 count) override;
    bool WaitWritten(int stallMs) override { return line_->WaitWritten(stallMs); }
    bool WaitForData(int timeoutMs) override;
    void Purge(PurgeScope scope) override;
    QString ErrorText() const override { return line_->ErrorText(); }
    PortFault Fault() const override { return line_->Fault(); }
    QStringList TakeNotes() override { return line_->TakeNotes(); }
    bool ReadModemLines(ModemLines& lines) override { return line_->ReadModemLines(lines); }
    bool WaitModemLinesChange(int ms) override { return line_->WaitModemLinesChange(ms); }

private:
    enum class State { Undecided, Echoing, Plain, Failed };

    // Reads what the line holds, keeps the device's bytes and checks off the echoes.
    void Take();
    void Sort(unsigned char byte);

    std::unique_ptr<PortLine> line_;
    State state_;
    Tell note_;
    Tell fault_;
    bool onlyBootstrap_ = true;           // nothing but 00h bytes written so far
    bool echoSeen_ = false;               // a byte has come back as it was written
    std::deque<unsigned char> sent_;      // written, not yet read back
    std::deque<unsigned char> received_;  // the device's bytes, not yet read
};
