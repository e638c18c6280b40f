// The serial devices behind the port component: a local serial device through Qt SerialPort.

#include "serial_device.h"

#include <QMetaObject>
#include <QSerialPort>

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

// A serial device of this machine (a path such as /dev/ttyS0 or /dev/ttyUSB0).
class QtSerialDevice final : public SerialDevice {
public:
    explicit QtSerialDevice(const QString& deviceName)
    {
        port_.setPortName(deviceName);
        // When the device goes away (adapter unplugged, far end closed) Qt keeps reporting the
        // error for as long as the port stays open, so the first report marks the device failed
        // and the port is closed once control is back in the event loop.
        QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                         [this](QSerialPort::SerialPortError e) {
                             if (failed_ || !port_.isOpen()
                                 || (e != QSerialPort::ReadError && e != QSerialPort::ResourceError
                                     && e != QSerialPort::WriteError))
                                 return;
                             failed_ = true;
                             error_ = port_.portName() + QStringLiteral(": ") + port_.errorString();
                             QMetaObject::invokeMethod(&port_, [this] { port_.close(); },
                                                       Qt::QueuedConnection);
                         });
    }

    bool Open() override
    {
        failed_ = false;
        if (port_.open(QIODevice::ReadWrite))
            return true;
        error_ = port_.portName() + QStringLiteral(": ") + port_.errorString();
        return false;
    }
    void Close() override
    {
        if (port_.isOpen())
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
        error_ = port_.portName() + QStringLiteral(": ") + port_.errorString();
        return false;
    }

    bool SetDtr(bool high) override { return ModemLine(port_.setDataTerminalReady(high)); }
    bool SetRts(bool high) override { return ModemLine(port_.setRequestToSend(high)); }

    bool Write(const QByteArray& bytes) override
    {
        // Qt appends the bytes to its own unbounded transmit queue and sends them from the
        // event loop, so no byte is lost however long the burst.
        return IsOpen() && port_.write(bytes) == bytes.size();
    }
    QByteArray Read() override { return IsOpen() ? port_.readAll() : QByteArray(); }
    qint64 BytesAvailable() override { return IsOpen() ? port_.bytesAvailable() : 0; }
    bool WaitForData(int ms) override { return IsOpen() && port_.waitForReadyRead(ms); }
    void PurgeInput() override
    {
        if (!IsOpen() || port_.clear(QSerialPort::Input))
            return;
        // The driver refused to flush: what it holds is read and dropped instead.
        port_.clearError();
        port_.waitForReadyRead(0);
        port_.readAll();
    }
    QString ErrorText() const override { return error_; }

private:
    // A refused modem-line request (a pseudo-terminal has no modem lines) leaves the port as it
    // was; its error report is cleared so that it is not taken for a failure later.
    bool ModemLine(bool done)
    {
        if (!done)
            port_.clearError();
        return done;
    }

    QSerialPort port_;
    bool failed_ = false;
    QString error_;
};

}  // namespace

std::unique_ptr<SerialDevice> MakeSerialDevice(const QString& deviceName)
{
    // Network ports (rfc2217://host:port, socket://host:port) will be told apart here by the
    // form of the name.
    return std::make_unique<QtSerialDevice>(deviceName);
}
