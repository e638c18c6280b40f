#pragma once
// The adapter's input lines (CTS, DSR, DCD, RI) as a port reports them: what a fixture's
// board-present switch is wired to. A local device reads them from its driver, an RFC 2217 port
// from the server's modem-state notifications; a pseudo-terminal or a raw socket has none.

#include <QtGlobal>

enum class ModemInput { Cts, Dsr, Dcd, Ri };

struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;

    bool operator==(const ModemLines&) const = default;
};

inline bool LineLevel(const ModemLines& lines, ModemInput input)
{
    switch (input) {
    case ModemInput::Cts: return lines.cts;
    case ModemInput::Dsr: return lines.dsr;
    case ModemInput::Dcd: return lines.dcd;
    case ModemInput::Ri: return lines.ri;
    }
    return false;
}
