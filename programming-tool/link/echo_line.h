#pragma once
// Adapters for K-line and half-duplex RS-485 hand every byte written straight back before the
// target's answer. CheckEchoes puts a device behind a check that reads each of those bytes back,
// compares it with the byte written and passes on only the target's own bytes: the link routines
// then read their answers as on any other line, and every echo has been read before an answer is
// awaited. An echo that differs from the byte written is a fault of the line: the device fails
// with a text that says so.
//
// EchoMode::Auto decides at the bootstrap: when the first byte read after the 00h bytes written so
// far is 00h (no processor identifies itself with 00h), the line echoes; any other first byte, or
// a byte other than 00h written first, leaves the line alone for good. On a line that does not
// echo, nothing changes on the wire.

#include "port_line.h"

#include <QString>
#include <memory>

enum class EchoMode { Auto, On, Off };

// "auto", "on", "off"; false for anything else.
bool ParseEchoMode(const QString& text, EchoMode& mode);

// The device behind the check; the device itself for EchoMode::Off.
std::unique_ptr<PortLine> CheckEchoes(std::unique_ptr<PortLine> device, EchoMode mode);

// Whether a device made by CheckEchoes has found its line echoing (false for any other device).
bool LineEchoes(const PortLine& device);
// Whether a device made by CheckEchoes has failed on an echo that differed.
bool EchoFaulted(const PortLine& device);

// The fault's text, for an echo that came back as another byte.
QString EchoMismatchText(unsigned char sent, unsigned char echoed);
