#pragma once
// A port line with an observer between the port routines and the device: it sees every byte
// each way, the opening and settings of the line, its loss (a hang-up, an adapter pulled out) and
// its closing, and changes nothing of what passes. Each program's trace (--trace) is such an
// observer, writing it all down in its own form.

#include "port_line.h"

#include <QString>

#include <memory>

class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void Opened(const QString& device) { Q_UNUSED(device); }
    virtual void OpenFailed(const QString& device, const QString& reason)
    {
        Q_UNUSED(device);
        Q_UNUSED(reason);
    }
    virtual void Configured(const LineSettings& settings, bool applied)
    {
        Q_UNUSED(settings);
        Q_UNUSED(applied);
    }
    virtual void Sent(const unsigned char* bytes, qint64 count)
    {
        Q_UNUSED(bytes);
        Q_UNUSED(count);
    }
    virtual void Received(const unsigned char* bytes, qint64 count)
    {
        Q_UNUSED(bytes);
        Q_UNUSED(count);
    }
    // A write the line did not take.
    virtual void WriteFailed(qint64 count) { Q_UNUSED(count); }
    // The device closed under the open line.
    virtual void Lost(const QString& reason) { Q_UNUSED(reason); }
    // The line closed: after it was opened and not lost (Closed), or after it was lost
    // (ClosedAfterLoss, with the reason Lost was told).
    virtual void Closed() {}
    virtual void ClosedAfterLoss(const QString& reason) { Q_UNUSED(reason); }
};

class ObservedPortLine final : public PortLine {
public:
    // The observer must outlive the line.
    ObservedPortLine(std::unique_ptr<PortLine> line, const QString& device,
                       LineObserver& observer);

    bool Open() override;
    bool IsOpen() const override;
    void Close() override;
    bool ApplySettings(const LineSettings& settings) override;
    bool RequestLowLatency() override;
    void RestoreLatency() override;
    bool SetDtr(bool asserted) override;
    bool SetRts(bool asserted) override;
    void RestLines(bool dtr, std::optional<bool> rts) override { line_->RestLines(dtr, rts); }
    qint64 BytesWaiting() override;
    qint64 Read(unsigned char* buffer, qint64 maxCount) override;
    bool Write(const unsigned char* bytes, qint64 count) override;
    bool WaitWritten(int stallMs) override { return line_->WaitWritten(stallMs); }
    bool WaitForData(int timeoutMs) override;
    void Purge(PurgeScope scope) override;
    QString ErrorText() const override;
    PortFault Fault() const override;
    QStringList TakeNotes() override;
    bool ReadModemLines(ModemLines& lines) override { return line_->ReadModemLines(lines); }
    bool WaitModemLinesChange(int ms) override { return line_->WaitModemLinesChange(ms); }

private:
    // Tells the observer once when the line closed by itself (every call looks).
    void NoticeLoss() const;

    std::unique_ptr<PortLine> line_;
    QString device_;
    LineObserver& observer_;
    mutable bool open_ = false;  // opened here, not closed here, and not lost
    mutable bool lost_ = false;  // opened here, lost and not closed here since
    mutable QString lostReason_;
};
