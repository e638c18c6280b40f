// The serial devices behind the port component: a local serial device through Qt SerialPort, or a
// network port (network_port.cpp).

#include "serial_device.h"

#include "network_port.h"
#include "tty_modem_lines.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

QSerialPort::Parity QtParity(SerialParity parity)
{
    switch (parity) {
    case SerialParity::None: return QSerialPort::NoParity;
    case SerialParity::Odd: return QSerialPort::OddParity;
    case SerialParity::Even: return QSerialPort::EvenParity;
    case SerialParity::Mark: return QSerialPort::MarkParity;
    case SerialParity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits QtStopBits(SerialStopBits stopBits)
{
    switch (stopBits) {
    case SerialStopBits::One: return QSerialPort::OneStop;
    case SerialStopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case SerialStopBits::Two: return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

QSerialPort::FlowControl QtFlowControl(SerialFlowControl flow)
{
    switch (flow) {
    case SerialFlowControl::None: return QSerialPort::NoFlowControl;
    case SerialFlowControl::XonXoff: return QSerialPort::SoftwareControl;
    case SerialFlowControl::RtsCts: return QSerialPort::HardwareControl;
    }
    return QSerialPort::NoFlowControl;
}

// Bytes read from the driver in one call.
constexpr int kReadChunk = 4096;

// A serial device of this machine (a path such as /dev/ttyS0 or /dev/ttyUSB0).
class QtSerialDevice final : public SerialDevice {
public:
    explicit QtSerialDevice(const QString& deviceName) : name_(deviceName)
    {
        // The device going away (adapter unplugged, far end closed) shows as an error while the
        // event loop reads, or in Read and WaitForData below.
        QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                         [this](QSerialPort::SerialPortError e) {
                             if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError
                                 || e == QSerialPort::WriteError)
                                 Fail(port_.errorString());
                         });
    }

    ~QtSerialDevice() override { Close(); }

    bool Open() override
    {
        failed_ = false;
        refusal_ = OpenRefusal::None;
        // The device a link (a stable name under /dev/serial/by-id) leads to is opened by its own
        // path, so that the lock file is the one other serial programs take for it.
        const QString target = QFileInfo(name_).canonicalFilePath();
        port_.setPortName(target.isEmpty() ? name_ : target);
        // What Qt takes in while the event loop runs stays bounded on a line that floods.
        port_.setReadBufferSize(kReceiveHeldMax);
        if (port_.open(QIODevice::ReadWrite))
            return true;
        switch (port_.error()) {
        case QSerialPort::DeviceNotFoundError: refusal_ = OpenRefusal::NotFound; break;
        case QSerialPort::PermissionError: refusal_ = OpenRefusal::Denied; break;
        default: refusal_ = OpenRefusal::Other; break;
        }
        error_ = name_ + QStringLiteral(": ") + port_.errorString();
        return false;
    }
    OpenRefusal Refusal() const override { return refusal_; }
    void Close() override
    {
        if (!port_.isOpen())
            return;
        RestoreLatency();
        port_.close();
    }
    bool IsOpen() const override { return port_.isOpen() && !failed_; }

    bool SetLine(const SerialLine& line) override
    {
        if (port_.setBaudRate(line.baud) && port_.setParity(QtParity(line.parity))
            && port_.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits))
            && port_.setStopBits(QtStopBits(line.stopBits))
            && port_.setFlowControl(QtFlowControl(line.flow)))
            return true;
        error_ = name_ + QStringLiteral(": ") + port_.errorString();
        return false;
    }

    bool SetDtr(bool high) override { return ModemLine(port_.setDataTerminalReady(high)); }
    bool SetRts(bool high) override { return ModemLine(port_.setRequestToSend(high)); }

    bool RequestLowLatency() override
    {
        serial_struct serial{};
        if (!IsOpen() || ::ioctl(port_.handle(), TIOCGSERIAL, &serial) != 0)
            return false;
        if (serial.flags & ASYNC_LOW_LATENCY)
            return true;
        const int before = serial.flags;
        serial.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(port_.handle(), TIOCSSERIAL, &serial) != 0)
            return false;
        latencyChanged_ = true;
        flagsBefore_ = before;
        return true;
    }
    void RestoreLatency() override
    {
        if (!latencyChanged_)
            return;
        latencyChanged_ = false;
        serial_struct serial{};
        if (!port_.isOpen() || ::ioctl(port_.handle(), TIOCGSERIAL, &serial) != 0)
            return;
        serial.flags = (serial.flags & ~ASYNC_LOW_LATENCY) | (flagsBefore_ & ASYNC_LOW_LATENCY);
        ::ioctl(port_.handle(), TIOCSSERIAL, &serial);
    }

    // Reading and writing go straight to the descriptor where they can, so that a packet reaches
    // the driver the moment it is built and an answer is taken the moment it arrives, without
    // Qt's notifiers; Qt's own queue and read buffer take over for what the driver cannot take
    // at once and for what arrived while the event loop ran.
    bool Write(const QByteArray& bytes) override
    {
        if (!IsOpen())
            return false;
        qsizetype done = 0;
        if (port_.bytesToWrite() == 0) {  // nothing queued before these bytes
            const ssize_t n = ::write(port_.handle(), bytes.constData(), static_cast<size_t>(bytes.size()));
            if (n > 0)
                done = n;
        }
        if (done == bytes.size())
            return true;
        // Qt's transmit queue has no limit, so no byte is lost however long the burst; what the
        // driver takes now goes at once, the rest as the line drains.
        const qsizetype rest = bytes.size() - done;
        if (port_.write(bytes.constData() + done, rest) != rest)
            return false;
        port_.flush();
        return true;
    }
    QByteArray Read() override
    {
        if (!IsOpen())
            return QByteArray();
        // First what Qt took in while the event loop ran (asked only when there is some: its
        // readAll sets up a large buffer even for nothing), then what the driver holds.
        QByteArray bytes = port_.bytesAvailable() > 0 ? port_.read(kReceiveHeldMax) : QByteArray();
        char chunk[kReadChunk];
        // A line that floods is read a bounded amount at a time.
        while (bytes.size() < kReceiveHeldMax) {
            const ssize_t n = ::read(port_.handle(), chunk, sizeof chunk);
            if (n > 0)
                bytes.append(chunk, n);
            if (n == static_cast<ssize_t>(sizeof chunk) || (n < 0 && errno == EINTR))
                continue;
            // Qt reads without a minimum count, so nothing to read is 0 as well as EAGAIN.
            if (n < 0 && errno != EAGAIN)
                Fail(QString::fromLocal8Bit(std::strerror(errno)));
            return bytes;
        }
        return bytes;
    }
    qint64 BytesAvailable() override { return IsOpen() ? port_.bytesAvailable() + DriverHolds() : 0; }
    bool WaitForData(int ms) override
    {
        if (!IsOpen())
            return false;
        if (port_.bytesAvailable() > 0)
            return true;
        const QDeadlineTimer deadline(ms);
        while (IsOpen()) {
            // Bytes Qt still holds for sending go out while the wait lasts.
            pollfd p{port_.handle(), static_cast<short>(POLLIN | (port_.bytesToWrite() > 0 ? POLLOUT : 0)), 0};
            const int r = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                Fail(QString::fromLocal8Bit(std::strerror(errno)));
            if (r <= 0)
                return false;
            if (p.revents & POLLOUT)
                port_.flush();
            if (p.revents & POLLIN)
                return true;
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                Fail(QStringLiteral("the device has gone away"));
                return false;
            }
        }
        return false;
    }
    void PurgeInput() override
    {
        if (!IsOpen())
            return;
        // Nothing received, nothing to drop: the usual case, as every answer has been read.
        if (port_.bytesAvailable() == 0 && DriverHolds() == 0)
            return;
        if (port_.clear(QSerialPort::Input))
            return;
        // The driver refused to flush: what it holds is read and dropped instead.
        port_.clearError();
        port_.readAll();
        Read();
    }
    QString ErrorText() const override { return error_; }
    bool ReadModemLines(ModemLines& lines) override { return IsOpen() && ReadTtyModemLines(port_.handle(), lines); }
    bool WaitModemLinesChange(int ms) override { return IsOpen() && WaitTtyModemLinesChange(port_.handle(), ms); }

private:
    // Bytes the driver has received that Qt has not read yet.
    int DriverHolds() const
    {
        int count = 0;
        return ::ioctl(port_.handle(), FIONREAD, &count) == 0 ? count : 0;
    }

    // The device has failed (gone away, a read or write error): said once; the port is closed
    // once control is back in the event loop, as Qt keeps reporting the error while it is open.
    void Fail(const QString& why)
    {
        if (failed_ || !port_.isOpen())
            return;
        failed_ = true;
        error_ = name_ + QStringLiteral(": ") + why;
        QMetaObject::invokeMethod(&port_, [this] { port_.close(); }, Qt::QueuedConnection);
    }

    // A refused modem-line request (a pseudo-terminal has no modem lines) leaves the port as it
    // was; its error report is cleared so that it is not taken for a failure later.
    bool ModemLine(bool done)
    {
        if (!done)
            port_.clearError();
        return done;
    }

    QString name_;                 // as the port number named it
    QSerialPort port_;
    bool failed_ = false;
    OpenRefusal refusal_ = OpenRefusal::None;
    bool latencyChanged_ = false;  // RequestLowLatency set the flag; RestoreLatency clears it
    int flagsBefore_ = 0;
    QString error_;
};

}  // namespace

std::unique_ptr<SerialDevice> MakeSerialDevice(const QString& deviceName)
{
    if (IsNetworkPortName(deviceName))
        return MakeNetworkSerialDevice(deviceName);
    return std::make_unique<QtSerialDevice>(deviceName);
}
