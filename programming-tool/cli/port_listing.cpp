// The rows and the table of --list-ports.

#include "port_listing.h"

#include "network_port.h"

#include <QStringList>
#include <algorithm>

QList<PortRow> ListPortRows(const QList<SerialDeviceInfo>& present, const PortMap& map)
{
    QList<PortRow> rows;
    for (const SerialDeviceInfo& info : present)
        rows.append({info, {}, true});
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const PortChoice choice = ResolvePort(n, map);
        if (const SerialDeviceInfo* info = FindDevice(present, choice.device)) {
            rows[info - present.constData()].ports.append(n);
            continue;
        }
        // The default /dev/ttyS<n-1> of a number nobody chose is no device worth a line.
        if (choice.source == PortSource::Default)
            continue;
        auto missing = std::find_if(rows.begin(), rows.end(), [&](const PortRow& row) {
            return !row.present && row.device.device == choice.device;
        });
        if (missing == rows.end()) {
            SerialDeviceInfo info;
            info.device = choice.device;
            rows.append({info, {n}, false});
        } else {
            missing->ports.append(n);
        }
    }
    return rows;
}

QString PortTable(const QList<PortRow>& rows)
{
    const QStringList heads = {QStringLiteral("PORT"), QStringLiteral("DEVICE"),
                               QStringLiteral("DESCRIPTION"), QStringLiteral("MAKER"),
                               QStringLiteral("SERIAL NUMBER"), QStringLiteral("STABLE NAME")};
    QList<QStringList> table = {heads};
    for (const PortRow& row : rows) {
        QStringList numbers;
        for (const int n : row.ports)
            numbers << QString::number(n);
        table.append({numbers.isEmpty() ? QStringLiteral("-") : numbers.join(QLatin1Char(',')),
                      row.device.device,
                      row.present                             ? row.device.description
                      : IsNetworkPortName(row.device.device) ? QStringLiteral("(network port)")
                                                              : QStringLiteral("(not present)"),
                      row.device.manufacturer, row.device.serialNumber, row.device.stableName});
    }
    QList<qsizetype> widths(heads.size(), 0);
    for (const QStringList& line : table) {
        for (qsizetype c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], line[c].size());
    }
    QString out;
    for (const QStringList& line : table) {
        QString text;
        for (qsizetype c = 0; c < line.size(); ++c)
            text += line[c].leftJustified(widths[c] + 2);
        out += text.trimmed() + QLatin1Char('\n');
    }
    return out;
}
