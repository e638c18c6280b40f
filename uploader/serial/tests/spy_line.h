#pragma once
// A spy behind the port line: passes every call on to a real line and notes the calls that set
// the line up or tear it down ("open", "settings 19200 8N1 flow none", "dtr on", "purge", ...),
// in order. Reads, writes and waits pass unnoted.

#include "port_line.h"

#include <QStringList>

#include <memory>

class SpyLine : public PortLine {
public:
    SpyLine(std::unique_ptr<PortLine> line, QStringList& calls)
        : line_(std::move(line)), calls_(calls)
    {
    }

    bool Open() override { return Note(QStringLiteral("open"), line_->Open()); }
    bool IsOpen() const override { return line_->IsOpen(); }
    void Close() override
    {
        calls_ << QStringLiteral("close");
        line_->Close();
    }
    bool ApplySettings(const LineSettings& s) override
    {
        return Note(QStringLiteral("settings %1 %2%3%4 flow %5")
                        .arg(s.baudRate)
                        .arg(s.dataBits)
                        .arg(ParityLetter(s.parity))
                        .arg(StopBitsText(s.stopBits))
                        .arg(QString::fromLatin1(
                            s.flow == LineFlow::None       ? "none"
                            : s.flow == LineFlow::RtsCts ? "rts/cts"
                                                                     : "xon/xoff")),
                    line_->ApplySettings(s));
    }
    bool RequestLowLatency() override
    {
        return Note(QStringLiteral("low latency"), line_->RequestLowLatency());
    }
    void RestoreLatency() override
    {
        calls_ << QStringLiteral("latency restored");
        line_->RestoreLatency();
    }
    bool SetDtr(bool asserted) override
    {
        return Note(asserted ? QStringLiteral("dtr on") : QStringLiteral("dtr off"),
                    line_->SetDtr(asserted));
    }
    bool SetRts(bool asserted) override
    {
        return Note(asserted ? QStringLiteral("rts on") : QStringLiteral("rts off"),
                    line_->SetRts(asserted));
    }
    qint64 BytesWaiting() override { return line_->BytesWaiting(); }
    qint64 Read(unsigned char* buffer, qint64 maxCount) override
    {
        return line_->Read(buffer, maxCount);
    }
    bool Write(const unsigned char* bytes, qint64 count) override
    {
        return line_->Write(bytes, count);
    }
    bool WaitWritten(int stallMs) override { return line_->WaitWritten(stallMs); }
    bool WaitForData(int timeoutMs) override { return line_->WaitForData(timeoutMs); }
    void Purge(PurgeScope scope) override
    {
        calls_ << QStringLiteral("purge");
        line_->Purge(scope);
    }
    QString ErrorText() const override { return line_->ErrorText(); }

private:
    // Notes the call whatever its outcome: a pseudo-terminal refuses the modem lines, yet what
    // counts is what the driver asked for.
    bool Note(const QString& call, bool result)
    {
        calls_ << call;
        return result;
    }

    std::unique_ptr<PortLine> line_;
    QStringList& calls_;
};
