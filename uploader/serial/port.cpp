// The uploader's serial port driver over the serial seam.
#include "port.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <thread>

PortState portState;

namespace {

const char kDevicePrefix[] = "COM";
const char kDefaultDevicePattern[] = "/dev/ttyS%d";  // COMn without an environment entry
const char kIoPendingText[] = "\n\rIO Pending";

// 8 data bits, no parity, one stop bit. No flow control of either kind: the data carries 11h and
// 13h both ways.
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;

// Shows the wait cursor while the port is being opened, when there is a window system.
class WaitCursor {
public:
    WaitCursor()
    {
        active_ = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
        if (active_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (active_)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool active_ = false;
};

bool PortIsOpen()
{
    return portState.handle && portState.handle->IsOpen();
}

}  // namespace

void SleepFor(std::chrono::milliseconds time)
{
    std::this_thread::sleep_for(time);
}

LineSettings UploadLineSettings(uint32_t baudRate)
{
    LineSettings settings;
    settings.baudRate = baudRate;
    settings.dataBits = kDataBits;
    settings.parity = Parity::None;
    settings.stopBits = kStopBits;
    settings.flowControl = FlowControl::None;
    return settings;
}

QString PortName(uint8_t portNumber)
{
    return QString::asprintf("%s%d", kDevicePrefix, int(portNumber));
}

QString PortDevicePath(uint8_t portNumber)
{
    const QByteArray fromEnvironment = qgetenv(PortName(portNumber).toLatin1().constData());
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    return QString::asprintf(kDefaultDevicePattern, int(portNumber) - 1);
}

int InitPort()
{
    portState = PortState{};
    return 1;
}

int OpenPort()
{
    WaitCursor waitCursor;
    if (portState.handle)
        ClosePort();

    std::unique_ptr<SerialLine> line = portState.makeLine(PortDevicePath(portState.portNumber));
    if (!line || !line->Open())
        return 0;
    line->Purge();
    portState.handle = std::move(line);

    const int result = SetupPort();
    if (!result) {
        portState.handle->Close();
        portState.handle.reset();
    }
    return result;
}

int SetupPort()
{
    if (!PortIsOpen())
        return 0;
    SerialLine& line = *portState.handle;

    const bool ok = line.ApplySettings(UploadLineSettings(portState.baudRate));
    // DTR and RTS asserted while open; a device without these lines refuses harmlessly.
    line.SetDtr(true);
    line.SetRts(true);

    // Let the line and the device settle, whatever the outcome.
    portState.settle(kSettleTime);
    return ok ? 1 : 0;
}

unsigned ReadPort(unsigned char* buffer, unsigned maxCount)
{
    if (!PortIsOpen() || maxCount == 0)
        return 0;
    SerialLine& line = *portState.handle;

    const qint64 wanted = std::min<qint64>(maxCount, line.BytesWaiting());
    if (wanted <= 0)
        return 0;

    const qint64 got = line.Read(buffer, wanted);
    if (got < wanted) {
        std::fputs(kIoPendingText, stderr);
        std::fflush(stderr);
    }
    return got > 0 ? static_cast<unsigned>(got) : 0u;
}

int WritePort(const unsigned char* buffer, unsigned count)
{
    if (PortIsOpen() && count > 0)
        portState.handle->Write(buffer, count);  // write errors are ignored
    return 1;
}

void ClosePort()
{
    if (!portState.handle)
        return;
    SerialLine& line = *portState.handle;
    if (line.IsOpen()) {
        line.SetDtr(false);  // RTS stays as it is
        line.Purge();
        line.Close();
    }
    portState.handle.reset();
}

bool WaitForPortData(int timeoutMs)
{
    if (!PortIsOpen())
        return false;
    return portState.handle->WaitForData(std::max(timeoutMs, 0));
}
