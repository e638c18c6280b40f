#pragma once
// The programming tool's use of the echo check (echo_port_line.h): CheckEchoes puts a device
// behind it, and an echo that differs from the byte written fails the device, which then says so
// in the programming tool's words.

#include "echo_port_line.h"

#include <QString>
#include <memory>

// The device behind the check; the device itself for EchoMode::Off.
std::unique_ptr<PortLine> CheckEchoes(std::unique_ptr<PortLine> device, EchoMode mode);

// Whether a device made by CheckEchoes has found its line echoing (false for any other device).
bool LineEchoes(const PortLine& device);
// The fault's text when an echo of a device made by CheckEchoes differed; empty otherwise.
QString EchoFaultText(const PortLine& device);

// The fault's text, for an echo that came back as another byte.
QString EchoMismatchText(unsigned char sent, unsigned char echoed);
