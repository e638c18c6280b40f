// The echo check of a serial device, in the programming tool's words.

#include "echo_line.h"

#include "wire_bytes.h"

std::unique_ptr<PortLine> CheckEchoes(std::unique_ptr<PortLine> device, EchoMode mode)
{
    if (mode == EchoMode::Off)
        return device;
    // An echo that differs gives the line up: the link routines stop at the failed port.
    return std::make_unique<EchoPortLine>(std::move(device), mode, EchoFault::FailsLine);
}

bool LineEchoes(const PortLine& device)
{
    const auto* checked = dynamic_cast<const EchoPortLine*>(&device);
    return checked && (checked->Echoing() || checked->Mismatched());
}

QString EchoFaultText(const PortLine& device)
{
    const auto* checked = dynamic_cast<const EchoPortLine*>(&device);
    if (!checked || !checked->Mismatched())
        return QString();
    return EchoMismatchText(checked->MismatchSent(), checked->MismatchEchoed());
}

QString EchoMismatchText(unsigned char sent, unsigned char echoed)
{
    return QStringLiteral("The line echoes every byte sent, but ") + HexByteText(sent) + QStringLiteral(" came back as ")
           + HexByteText(echoed)
           + QStringLiteral(": bytes are garbled on the line. Check the cable, the adapter and the baud rate.");
}
