/*
 * Turns the bench's port rows into the --list-ports output. ListSerialPorts takes the rows that
 * ListPortRows builds and drops those of kind Missing or Network, keeping the order of the rest.
 * PortTable then lays those rows out under a header line through AlignedTable.
 */
#include "serial_port_list.h"

#include <QStringList>

QList<PortRow> ListSerialPorts(const QList<SerialDeviceInfo>& present, const PortMap& map)
{
    QList<PortRow> rows = ListPortRows(present, map);
    rows.removeIf([](const PortRow& row) {
        return row.kind == PortRowKind::Missing || row.kind == PortRowKind::Network;
    });
    return rows;
}

QString PortTable(const QList<PortRow>& ports)
{
    QList<QStringList> table = {{QStringLiteral("PORT"), QStringLiteral("DEVICE"), QStringLiteral("DESCRIPTION"),
                                 QStringLiteral("MAKER"), QStringLiteral("SERIAL NUMBER")}};
    for (const PortRow& p : ports) {
        QStringList numbers;
        for (int n : p.ports)
            numbers << QString::number(n);
        // A row with no port numbers shows "-" in the PORT column, and one opened by ports 1 and 3
        // shows "1,3".
        table.append({numbers.isEmpty() ? QStringLiteral("-") : numbers.join(QLatin1Char(',')), p.device.path,
                      p.device.description, p.device.manufacturer, p.device.serialNumber});
    }
    return AlignedTable(table);
}
