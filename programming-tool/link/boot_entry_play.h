#pragma once
// The bootstrap entry played on an open port: the control lines set in their order and times, and
// a test that plays it and tells what the board answered.

#include "bootstrap_entry.h"

#include <QByteArray>
#include <QString>

class Comm;
class LinkHost;

// Pin held, reset pulsed and released, settle, pin released. False when the port refused a line.
bool PlayBootEntry(Comm& comm, LinkHost& host, const BootEntry& entry);
// A reset with the pin released: the board starts its application.
bool PlayRunReset(Comm& comm, LinkHost& host, const BootEntry& entry);

// How long a test of the sequence waits for the board's answer to the zero byte.
inline constexpr int kEntryAnswerMs = 500;
// A test of the sequence on the open port: plays it, sends the zero byte and returns what came
// back within kEntryAnswerMs (empty: nothing).
QByteArray TestBootEntry(Comm& comm, LinkHost& host, const BootEntry& entry);
// Whether a test's answer means the board took the zero byte and now waits for its pre-loader
// (anything but silence or the zero byte's own echo): only the entry sequence played again, or a
// reset by hand, puts it back into bootstrap mode.
bool BoardWaitsForPreLoader(const QByteArray& answer);
// What a test's answer says: "C5h: a C167 in its bootstrap loader", "no answer ...", ...
QString EntryTestText(const QByteArray& answer);
