#pragma once
// --list-ports: the serial devices present and the port numbers that open each of them. The
// device list and the number-to-device rule come in as arguments, so that both can be pointed
// elsewhere (and faked in tests) without touching the listing.

#include "serial_devices.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct ListedPort {
    SerialDevice device;
    QList<int> portNumbers;  // the numbers 1 to 255 that open it; empty for none
};

// Every present device with the numbers that open it (the same file, after symbolic links), then
// every other existing device that a number opens (a device named by COMn, for instance).
std::vector<ListedPort> ListSerialPorts(const QList<SerialDevice>& present,
                                        const std::function<QString(uint8_t)>& deviceOfPort);

// The listing as a table with a header, one device a line.
QString PortTable(const std::vector<ListedPort>& ports);
