// The kind of line for a device name.
#include "serial_line.h"

#include "network_address.h"
#include "network_serial_line.h"
#include "qt_serial_line.h"

std::unique_ptr<SerialLine> MakeSerialLine(const QString& device)
{
    if (IsNetworkDevice(device))
        return std::make_unique<NetworkSerialLine>(device);
    return std::make_unique<QtSerialLine>(device);
}
