#pragma once
// --list-ports in Quorra's words: the serial devices present and the port numbers that open each
// of them, then the other devices there are that a number is set to open (a pseudo-terminal named
// by COM<n>, for instance). The rows are the bench's (port_rows.h); Quorra leaves out the devices
// that are not there and the ports on the network.

#include "port_rows.h"

#include <QList>
#include <QString>

// The rows of the devices there are, in the bench's order.
QList<PortRow> ListSerialPorts(const QList<SerialDeviceInfo>& present, const PortMap& map);

// The listing as a table with a header, one device a line.
QString PortTable(const QList<PortRow>& ports);
