// A local serial device through Qt SerialPort.
#include "tty_port_line.h"

#include "tty_modem_lines.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

QSerialPort::Parity QtParity(LineParity parity)
{
    switch (parity) {
    case LineParity::None: return QSerialPort::NoParity;
    case LineParity::Odd: return QSerialPort::OddParity;
    case LineParity::Even: return QSerialPort::EvenParity;
    case LineParity::Mark: return QSerialPort::MarkParity;
    case LineParity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits QtStopBits(LineStopBits stopBits)
{
    switch (stopBits) {
    case LineStopBits::One: return QSerialPort::OneStop;
    case LineStopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case LineStopBits::Two: return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

QSerialPort::FlowControl QtFlow(LineFlow flow)
{
    switch (flow) {
    case LineFlow::None: return QSerialPort::NoFlowControl;
    case LineFlow::XonXoff: return QSerialPort::SoftwareControl;
    case LineFlow::RtsCts: return QSerialPort::HardwareControl;
    }
    return QSerialPort::NoFlowControl;
}

QString SystemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

TtyPortLine::TtyPortLine(const QString& device) : name_(device)
{
    // The device going away (adapter unplugged, far end closed) shows as an error while an event
    // loop reads, or in Read and WaitForData below.
    QObject::connect(&port_, &QSerialPort::errorOccurred, &port_, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError || e == QSerialPort::WriteError)
            Fail(port_.errorString());
    });
}

TtyPortLine::~TtyPortLine()
{
    Close();
}

bool TtyPortLine::Open()
{
    if (port_.isOpen())
        return !failed_;
    failed_ = false;
    fault_ = PortFault::None;
    error_.clear();
    // The device a link (a stable name under /dev/serial/by-id) leads to is opened by its own
    // path, so that the lock file is the one other serial programs take for it.
    const QString target = QFileInfo(name_).canonicalFilePath();
    port_.setPortName(target.isEmpty() ? name_ : target);
    // What Qt takes in while an event loop runs stays bounded on a line that floods; beyond it
    // the bytes stay with the driver.
    port_.setReadBufferSize(kReceiveHeldMax);
    if (port_.open(QIODevice::ReadWrite))
        return true;
    switch (port_.error()) {
    case QSerialPort::DeviceNotFoundError: fault_ = PortFault::NotFound; break;
    case QSerialPort::PermissionError: fault_ = PortFault::Denied; break;
    default: fault_ = PortFault::Other; break;
    }
    error_ = port_.errorString();
    return false;
}

bool TtyPortLine::IsOpen() const
{
    return port_.isOpen() && !failed_;
}

void TtyPortLine::Close()
{
    if (!port_.isOpen())
        return;
    RestoreLatency();
    port_.close();
}

bool TtyPortLine::ApplySettings(const LineSettings& settings)
{
    if (!IsOpen())
        return false;
    if (settings.dataBits < 5 || settings.dataBits > 8 || settings.baudRate == 0
        || settings.baudRate > 0x7FFFFFFFu) {
        error_ = QStringLiteral("unsupported line settings");
        return false;
    }
    if (port_.setBaudRate(static_cast<qint32>(settings.baudRate)) && port_.setParity(QtParity(settings.parity))
        && port_.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits))
        && port_.setStopBits(QtStopBits(settings.stopBits)) && port_.setFlowControl(QtFlow(settings.flow)))
        return true;
    error_ = port_.errorString();
    port_.clearError();
    return false;
}

bool TtyPortLine::ModemLine(bool done)
{
    if (!done)
        port_.clearError();
    return done;
}

bool TtyPortLine::SetDtr(bool high)
{
    return IsOpen() && ModemLine(port_.setDataTerminalReady(high));
}

bool TtyPortLine::SetRts(bool high)
{
    return IsOpen() && ModemLine(port_.setRequestToSend(high));
}

bool TtyPortLine::RequestLowLatency()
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

void TtyPortLine::RestoreLatency()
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

qint64 TtyPortLine::DriverHolds() const
{
    int count = 0;
    return ::ioctl(port_.handle(), FIONREAD, &count) == 0 ? count : 0;
}

qint64 TtyPortLine::BytesWaiting()
{
    return IsOpen() ? port_.bytesAvailable() + DriverHolds() : 0;
}

qint64 TtyPortLine::Read(unsigned char* buffer, qint64 maxCount)
{
    if (!IsOpen() || maxCount <= 0)
        return 0;
    // First what Qt took in while an event loop ran (asked only when there is some), then what
    // the driver holds.
    qint64 got = 0;
    if (port_.bytesAvailable() > 0) {
        got = port_.read(reinterpret_cast<char*>(buffer), maxCount);
        if (got < 0) {
            port_.clearError();
            got = 0;
        }
    }
    while (got < maxCount) {
        const ssize_t n = ::read(port_.handle(), buffer + got, static_cast<size_t>(maxCount - got));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Qt reads without a minimum count, so nothing to read is 0 as well as EAGAIN.
        if (n < 0 && errno != EAGAIN)
            Fail(SystemWords(errno));
        break;
    }
    return got;
}

bool TtyPortLine::Write(const unsigned char* bytes, qint64 count)
{
    if (!IsOpen())
        return false;
    qint64 done = 0;
    if (port_.bytesToWrite() == 0) {  // nothing queued before these bytes
        const ssize_t n = ::write(port_.handle(), bytes, static_cast<size_t>(count));
        if (n > 0)
            done = n;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Fail(SystemWords(errno));
            return false;
        }
    }
    if (done == count)
        return true;
    // Qt's transmit queue has no limit, so no byte is lost however long the burst; what the
    // driver takes now goes at once, the rest as the line drains.
    const qint64 rest = count - done;
    if (port_.write(reinterpret_cast<const char*>(bytes) + done, rest) != rest)
        return false;
    port_.flush();
    return true;
}

bool TtyPortLine::WaitWritten(int stallMs)
{
    while (IsOpen() && port_.bytesToWrite() > 0) {
        pollfd p{port_.handle(), POLLOUT, 0};
        const int r = ::poll(&p, 1, stallMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            Fail(SystemWords(errno));
        if (r <= 0)
            return false;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            Fail(QStringLiteral("the device has gone away"));
            return false;
        }
        port_.flush();
    }
    return IsOpen();
}

bool TtyPortLine::WaitForData(int ms)
{
    if (!IsOpen())
        return false;
    if (port_.bytesAvailable() > 0)
        return true;
    const QDeadlineTimer deadline(std::max(ms, 0));
    while (IsOpen()) {
        // Bytes Qt still holds for sending go out while the wait lasts.
        pollfd p{port_.handle(), static_cast<short>(POLLIN | (port_.bytesToWrite() > 0 ? POLLOUT : 0)), 0};
        const int r = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            Fail(SystemWords(errno));
        if (r <= 0)
            return false;
        if (p.revents & POLLOUT)
            port_.flush();
        // A device that went away (a hung-up pseudo-terminal) shows as readable with nothing to
        // read.
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && DriverHolds() == 0) {
            Fail(QStringLiteral("the device has gone away"));
            return false;
        }
        if (p.revents & POLLIN)
            return true;
    }
    return false;
}

void TtyPortLine::Purge(PurgeScope scope)
{
    if (!IsOpen())
        return;
    if (scope == PurgeScope::InputAndOutput) {
        port_.clear(QSerialPort::AllDirections);
        port_.clearError();
        return;
    }
    // Nothing received, nothing to drop: the usual case, as every answer has been read.
    if (port_.bytesAvailable() == 0 && DriverHolds() == 0)
        return;
    if (port_.clear(QSerialPort::Input))
        return;
    // The driver refused to flush: what it holds is read and dropped instead.
    port_.clearError();
    port_.readAll();
    TakeReceived();
}

bool TtyPortLine::ReadModemLines(ModemLines& lines)
{
    return IsOpen() && ReadTtyModemLines(port_.handle(), lines);
}

bool TtyPortLine::WaitModemLinesChange(int ms)
{
    return IsOpen() && WaitTtyModemLinesChange(port_.handle(), ms);
}

void TtyPortLine::Fail(const QString& why)
{
    if (failed_ || !port_.isOpen())
        return;
    failed_ = true;
    fault_ = PortFault::Other;
    error_ = why;
    QMetaObject::invokeMethod(&port_, [this] { port_.close(); }, Qt::QueuedConnection);
}
