#pragma once
// The rows of --list-ports: the serial devices present, each with the port numbers that open it
// (by the rule of port_numbers.h), then the devices that a number is set to open (by the
// environment or the user's map) but that the list does not hold. Each program lays the rows out
// in its own table.

#include "port_numbers.h"
#include "serial_device_list.h"

#include <QList>
#include <QString>
#include <QStringList>

enum class PortRowKind {
    Listed,    // a device of the list
    Unlisted,  // a device that is there but not in the list (a pseudo-terminal named by COM<n>)
    Missing,   // a device that is not there (an adapter unplugged)
    Network,   // a port on the network
};

struct PortRow {
    SerialDeviceInfo device;  // only the path (as the rule names it) when not Listed
    QList<int> ports;         // numbers that open it, lowest first; empty when none does
    PortRowKind kind = PortRowKind::Listed;
};

// One row per device present, in the list's order, then one per other device that a number of
// 1..255 opens by the environment or the map. The default /dev/ttyS<n-1> of a number nobody
// chose gets no row of its own.
QList<PortRow> ListPortRows(const QList<SerialDeviceInfo>& present, const PortMap& map);

// Lines of cells as a table for a person: each column as wide as its widest cell and two blanks,
// no blanks at a line's end.
QString AlignedTable(const QList<QStringList>& lines);
