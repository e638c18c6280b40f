#include "serial_port_list.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

constexpr int kHighestPort = 255;

// The file a device name stands for, after symbolic links; empty when it does not exist.
QString SameFile(const QString& device)
{
    return QFileInfo(device).canonicalFilePath();
}

}  // namespace

std::vector<ListedPort> ListSerialPorts(const QList<SerialDevice>& present,
                                        const std::function<QString(uint8_t)>& deviceOfPort)
{
    std::vector<ListedPort> listed;
    std::vector<QString> files;
    for (const SerialDevice& d : present) {
        listed.push_back({d, {}});
        files.push_back(SameFile(d.path));
    }
    for (int n = 1; n <= kHighestPort; ++n) {
        const QString device = deviceOfPort(static_cast<uint8_t>(n));
        const QString file = SameFile(device);
        if (file.isEmpty())
            continue;
        const auto at = std::find(files.begin(), files.end(), file);
        if (at != files.end()) {
            listed[static_cast<size_t>(at - files.begin())].portNumbers << n;
            continue;
        }
        SerialDevice other;
        other.path = device;
        listed.push_back({other, {n}});
        files.push_back(file);
    }
    return listed;
}

QString PortTable(const std::vector<ListedPort>& ports)
{
    std::vector<QStringList> rows = {
        {QStringLiteral("PORT"), QStringLiteral("DEVICE"), QStringLiteral("DESCRIPTION"),
         QStringLiteral("MAKER"), QStringLiteral("SERIAL NUMBER")}};
    for (const ListedPort& p : ports) {
        QStringList numbers;
        for (int n : p.portNumbers)
            numbers << QString::number(n);
        rows.push_back({numbers.isEmpty() ? QStringLiteral("-") : numbers.join(QLatin1Char(',')),
                        p.device.path, p.device.description, p.device.manufacturer,
                        p.device.serialNumber});
    }
    QList<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    QString table;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += row[i].leftJustified(widths[i] + 2);
        table += line.trimmed() + QLatin1Char('\n');
    }
    return table;
}
