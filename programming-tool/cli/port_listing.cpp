// The table of --list-ports.

#include "port_listing.h"

#include <QStringList>

bool RowPresent(const PortRow& row)
{
    // Only the Listed and Unlisted kinds count as present, so a Network row and any other kind
    // yield false.
    return row.kind == PortRowKind::Listed || row.kind == PortRowKind::Unlisted;
}

QString PortTable(const QList<PortRow>& rows)
{
    // The heading is the table's first row, so AlignedTable sizes each column over the heading and
    // the port rows alike.
    QList<QStringList> table = {{QStringLiteral("PORT"), QStringLiteral("DEVICE"), QStringLiteral("DESCRIPTION"),
                                 QStringLiteral("MAKER"), QStringLiteral("SERIAL NUMBER"),
                                 QStringLiteral("STABLE NAME")}};
    for (const PortRow& row : rows) {
        QStringList numbers;
        for (const int n : row.ports)
            numbers << QString::number(n);
        // A row with no port numbers shows "-" so the column is never blank, and ports {1, 3} show
        // as "1,3". The Network test comes before RowPresent because a network row would otherwise
        // read "(not present)".
        table.append({numbers.isEmpty() ? QStringLiteral("-") : numbers.join(QLatin1Char(',')), row.device.path,
                      row.kind == PortRowKind::Network ? QStringLiteral("(network port)")
                      : RowPresent(row)                ? row.device.description
                                                       : QStringLiteral("(not present)"),
                      row.device.manufacturer, row.device.serialNumber, row.device.stableName});
    }
    return AlignedTable(table);
}
