#pragma once
// --list-ports in Bramlet's words: the rows (port_rows.h: the serial devices present, each with the
// port numbers that open it, and the devices a number is set to open that the list does not hold)
// as a table for a person.

#include "port_rows.h"

#include <QList>
#include <QString>

// Whether the row's device is there (a port on the network counts as not: whether its server is
// there shows only when it opens).
bool RowPresent(const PortRow& row);

// The rows as a table for a person: port numbers, device, description, maker, serial number,
// stable name.
QString PortTable(const QList<PortRow>& rows);
