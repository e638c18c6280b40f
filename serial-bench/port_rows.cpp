// The rows of --list-ports and their layout.
#include "port_rows.h"

#include "network_port_name.h"

#include <QFileInfo>

#include <algorithm>

QList<PortRow> ListPortRows(const QList<SerialDeviceInfo>& present, const PortMap& map)
{
    QList<PortRow> rows;
    for (const SerialDeviceInfo& device : present)
        rows.append({device, {}, PortRowKind::Listed});
    // Numbers are visited in ascending order, so each row's ports list stays lowest first.
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const PortDevice choice = ResolvePort(n, map);
        // The first present.size() rows match present index for index. This lets the pointer
        // FindDevice returns become a row index by subtraction.
        if (const SerialDeviceInfo* device = FindDevice(present, choice.device)) {
            rows[device - present.constData()].ports.append(n);
            continue;
        }
        if (choice.source == PortSource::Default)
            continue;
        // Another device: the same file (after links) or the same network port shares a row.
        const QString file = QFileInfo(choice.device).canonicalFilePath();
        const PortRowKind kind = IsNetworkPortName(choice.device) ? PortRowKind::Network
                                 : file.isEmpty()                ? PortRowKind::Missing
                                                                 : PortRowKind::Unlisted;
        // The search skips the listed rows and looks only at rows added in this loop.
        auto same = std::find_if(rows.begin() + present.size(), rows.end(), [&](const PortRow& row) {
            if (row.kind != kind)
                return false;
            // Unlisted rows compare by resolved file, so two links to one pseudo-terminal share a
            // row. Missing and Network rows compare by exact name.
            return kind == PortRowKind::Unlisted ? QFileInfo(row.device.path).canonicalFilePath() == file
                                                 : row.device.path == choice.device;
        });
        if (same != rows.end()) {
            same->ports.append(n);
            continue;
        }
        SerialDeviceInfo device;
        device.path = choice.device;
        rows.append({device, {n}, kind});
    }
    return rows;
}

QString AlignedTable(const QList<QStringList>& lines)
{
    QList<qsizetype> widths;
    for (const QStringList& line : lines) {
        // Lines may hold different numbers of cells, so widths grows to the longest line.
        if (widths.size() < line.size())
            widths.resize(line.size(), 0);
        for (qsizetype c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], line[c].size());
    }
    QString out;
    for (const QStringList& line : lines) {
        QString text;
        for (qsizetype c = 0; c < line.size(); ++c)
            text += line[c].leftJustified(widths[c] + 2);
        // trimmed drops the padding after the last cell.
        out += text.trimmed() + QLatin1Char('\n');
    }
    return out;
}
