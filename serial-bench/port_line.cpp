// What every port line does the same way.
#include "port_line.h"

#include "network_port_name.h"
#include "tty_port_line.h"

#include <algorithm>

QByteArray PortLine::TakeReceived(qsizetype max)
{
    constexpr qint64 kChunk = 4096;
    QByteArray out;
    unsigned char chunk[kChunk];
    // Reads run in 4096-byte chunks until max is reached or a read comes up short: for max 10000
    // that is 4096, 4096 and then 1808.
    while (out.size() < max) {
        const qint64 wanted = std::min<qint64>(kChunk, max - out.size());
        const qint64 got = Read(chunk, wanted);
        if (got > 0)
            out.append(reinterpret_cast<const char*>(chunk), got);
        if (got < wanted)
            break;
    }
    return out;
}

std::unique_ptr<PortLine> MakePortLine(const QString& device, const NetworkLineMaker& network)
{
    // A network-style name with no maker given falls through to a local TtyPortLine.
    if (IsNetworkPortName(device) && network)
        return network(device);
    return std::make_unique<TtyPortLine>(device);
}
