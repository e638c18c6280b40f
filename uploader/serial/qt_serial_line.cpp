// Qt SerialPort behind the serial seam.
#include "qt_serial_line.h"

#include "low_latency.h"

#include <QSerialPort>

#include <cerrno>
#include <unistd.h>

#include "tty_modem_lines.h"

#include <algorithm>

namespace {

constexpr int kWriteStallMs = 5000;  // a write that makes no progress this long gives up
// Qt keeps at most this much received and not yet read; beyond it the bytes stay with the driver,
// whose own buffer drops what a flooding device sends on. (0 would be without a limit.)
constexpr qint64 kReadBufferLimit = 64 * 1024;

bool ToQt(int dataBits, QSerialPort::DataBits& out)
{
    switch (dataBits) {
    case 5: out = QSerialPort::Data5; return true;
    case 6: out = QSerialPort::Data6; return true;
    case 7: out = QSerialPort::Data7; return true;
    case 8: out = QSerialPort::Data8; return true;
    default: return false;
    }
}

bool ToQt(int stopBits, QSerialPort::StopBits& out)
{
    switch (stopBits) {
    case 1: out = QSerialPort::OneStop; return true;
    case 2: out = QSerialPort::TwoStop; return true;
    default: return false;
    }
}

QSerialPort::Parity ToQt(Parity parity)
{
    switch (parity) {
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::None: break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl ToQt(FlowControl flow)
{
    switch (flow) {
    case FlowControl::Hardware: return QSerialPort::HardwareControl;
    case FlowControl::Software: return QSerialPort::SoftwareControl;
    case FlowControl::None: break;
    }
    return QSerialPort::NoFlowControl;
}

}  // namespace

QtSerialLine::QtSerialLine(const QString& device) : port_(std::make_unique<QSerialPort>())
{
    port_->setPortName(device);
    port_->setReadBufferSize(kReadBufferLimit);
    QSerialPort* port = port_.get();
    // A hung-up far end makes Qt report read errors without end: close at the first one, so that
    // reads return 0 and nothing spins.
    QObject::connect(port, &QSerialPort::errorOccurred, port, [port](QSerialPort::SerialPortError error) {
        if ((error == QSerialPort::ReadError || error == QSerialPort::ResourceError) && port->isOpen())
            port->close();
    });
}

QtSerialLine::~QtSerialLine()
{
    Close();
}

bool QtSerialLine::Open()
{
    return port_->open(QIODevice::ReadWrite);
}

bool QtSerialLine::IsOpen() const
{
    return port_->isOpen();
}

void QtSerialLine::Close()
{
    RestoreLatency();
    if (port_->isOpen())
        port_->close();
}

bool QtSerialLine::ApplySettings(const LineSettings& settings)
{
    QSerialPort::DataBits dataBits{};
    QSerialPort::StopBits stopBits{};
    if (!ToQt(settings.dataBits, dataBits) || !ToQt(settings.stopBits, stopBits))
        return false;
    bool ok = port_->setBaudRate(static_cast<qint32>(settings.baudRate));
    ok = port_->setDataBits(dataBits) && ok;
    ok = port_->setParity(ToQt(settings.parity)) && ok;
    ok = port_->setStopBits(stopBits) && ok;
    ok = port_->setFlowControl(ToQt(settings.flowControl)) && ok;
    return ok;
}

bool QtSerialLine::RequestLowLatency()
{
    int previous = 0;
    if (!port_->isOpen() || !SetLowLatency(int(port_->handle()), previous))
        return false;
    flagsBeforeLowLatency_ = previous;
    return true;
}

void QtSerialLine::RestoreLatency()
{
    if (flagsBeforeLowLatency_ && port_->isOpen())
        RestoreLowLatency(int(port_->handle()), *flagsBeforeLowLatency_);
    flagsBeforeLowLatency_.reset();
}

bool QtSerialLine::SetDtr(bool asserted)
{
    return port_->setDataTerminalReady(asserted);
}

bool QtSerialLine::SetRts(bool asserted)
{
    return port_->setRequestToSend(asserted);
}

qint64 QtSerialLine::BytesWaiting()
{
    if (!port_->isOpen())
        return 0;
    if (port_->bytesAvailable() == 0) {
        // Bytes reach Qt's buffer only through the event loop or a wait: poll without waiting.
        // A time-out here only means nothing arrived.
        port_->waitForReadyRead(0);
        if (!port_->isOpen())
            return 0;
        port_->clearError();
    }
    return port_->bytesAvailable();
}

qint64 QtSerialLine::Read(unsigned char* buffer, qint64 maxCount)
{
    if (!port_->isOpen() || maxCount <= 0)
        return 0;
    const qint64 got = port_->read(reinterpret_cast<char*>(buffer), maxCount);
    if (got < 0) {
        port_->clearError();
        return 0;
    }
    return got;
}

bool QtSerialLine::Write(const unsigned char* bytes, qint64 count)
{
    if (!port_->isOpen())
        return false;
    // Straight to the driver when nothing is queued before them: one call, where Qt's queue
    // would take a write and a wait for each byte (the upload writes its bytes one at a time).
    if (port_->bytesToWrite() == 0 && port_->handle() >= 0) {
        const ssize_t written = ::write(port_->handle(), bytes, static_cast<size_t>(count));
        if (written == count)
            return true;
        if (written > 0) {
            bytes += written;
            count -= written;
        } else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    if (port_->write(reinterpret_cast<const char*>(bytes), count) != count)
        return false;
    // Hand every byte to the device before returning, so that the caller's timing holds.
    while (port_->isOpen() && port_->bytesToWrite() > 0) {
        if (!port_->waitForBytesWritten(kWriteStallMs))
            break;
    }
    if (!port_->isOpen())
        return false;
    const bool done = port_->bytesToWrite() == 0;
    port_->clearError();
    return done;
}

bool QtSerialLine::WaitForData(int timeoutMs)
{
    if (!port_->isOpen())
        return false;
    if (port_->bytesAvailable() > 0)
        return true;
    port_->waitForReadyRead(std::max(timeoutMs, 0));
    if (!port_->isOpen())
        return false;
    port_->clearError();
    return port_->bytesAvailable() > 0;
}

void QtSerialLine::Purge()
{
    if (port_->isOpen())
        port_->clear(QSerialPort::AllDirections);
}

QString QtSerialLine::ErrorText() const
{
    return port_->error() == QSerialPort::NoError ? QString() : port_->errorString();
}

bool QtSerialLine::ReadModemLines(ModemLines& lines)
{
    return port_->isOpen() && ReadTtyModemLines(int(port_->handle()), lines);
}

bool QtSerialLine::WaitModemLinesChange(int ms)
{
    return port_->isOpen() && WaitTtyModemLinesChange(int(port_->handle()), ms);
}
