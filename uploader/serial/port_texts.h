#pragma once
// The uploader's texts about serial ports that the language file has no keys for: why a port
// would not open and what to do, the Serial Ports window's messages and the device line of the
// Settings window. English only; every such text lives here. Placeholders are filled with QString::arg.

namespace port_texts {

// Why a port would not open. The first line names the port and its device; one of the reasons
// follows after a blank line.
inline constexpr char kOpenFailed[] = "Cannot open %1.";
inline constexpr char kNoPermission[] =
    "You have no permission to use this device. Add your user to the dialout group:\n"
    "    sudo usermod -aG dialout $USER\n"
    "then log out and log in again.";
inline constexpr char kInUse[] =
    "The device is in use by %1 (process %2). Close that program, then try again.";
inline constexpr char kNoSuchDevice[] = "There is no such device.";
inline constexpr char kDevicesPresent[] = "Serial devices present:";
inline constexpr char kNoDevicePresent[] = "No serial device is present: plug the adapter in.";
inline constexpr char kChooseInSerialPorts[] =
    "Choose the device for %1 in the Serial Ports window (COM Settings, then Serial Ports).";
inline constexpr char kUnnamedProgram[] = "another program";
inline constexpr char kSettingsRefused[] = "The device refused the line settings: %1.";
inline constexpr char kSystemSays[] = "The system says: %1";

// Why a network port would not open (%1: HOST:PORT, or the host alone).
inline constexpr char kBadNetworkAddress[] =
    "This is not the address of a network port. Write rfc2217://HOST:PORT for a port server "
    "that takes COM port control (ser2net), or socket://HOST:PORT for a raw TCP port.";
inline constexpr char kHostNotFound[] =
    "There is no host named %1. Check the name, or give the host's IP address.";
inline constexpr char kConnectionRefused[] =
    "%1 refused the connection: no port server listens there. Check that ser2net (or the "
    "board farm's exporter) runs on that host and serves this port.";
inline constexpr char kConnectTimedOut[] =
    "%1 did not answer within %2 s. Check the address, the network and any firewall between.";
inline constexpr char kNotComPortServer[] =
    "%1 does not take COM port control (RFC 2217), so the line settings cannot be set. If it "
    "serves the line as raw TCP, name it socket://%1: the line then runs at the server's own "
    "settings.";
inline constexpr char kServerRefusedSettings[] =
    "The port server did not take the line settings %1: %2.\n"
    "Its device may not be a serial port. With socket:// the line runs at the server's own "
    "settings.";

// The line went away during an upload (%1: the port, %2: where the upload was).
inline constexpr char kLineLost[] = "%1 went away %2: the line hung up, or the adapter was unplugged";
inline constexpr char kConnectionLost[] =
    "the connection to %1 closed %2: the port server stopped, or the network failed";

// Said once per run about a network port (%1: the port's name).
inline constexpr char kControlLinesUnanswered[] =
    "%1: the port server does not answer DTR/RTS requests (a pseudo-terminal behind it has no "
    "such lines); going on without them";
inline constexpr char kServerKeepsSettings[] =
    "%1 is a raw TCP port: the line runs at the server's own settings, not at %2";

// The Serial Ports window; its other words are Bramlet's window's (serial_ports_words.h).
inline constexpr char kNotPresent[] = "%1 (not present)";
inline constexpr char kMapNotWritten[] = "The serial port map could not be written to %1.";

// The Serial Ports window's bootstrap entry by the control lines, and its Test button.
inline constexpr char kEntryInvalid[] =
    "%1: \"%2\" is not a bootstrap entry. Write RESET,BOOT with dtr, rts, !dtr, !rts or none "
    "for each (\"dtr,rts\": DTR drives reset, RTS holds the bootstrap pin; \"!\" for active "
    "low), or none.";
inline constexpr char kEntryTestAnswered[] =
    "%1: the board answered the zero byte with %2 after %3.";
inline constexpr char kEntryTestSilent[] =
    "%1: the board did not answer the zero byte within %2 s after %3.\n\nCheck the fixture's "
    "wiring (which line drives reset, which holds the bootstrap pin, and their levels) and the "
    "reset and settle times.";

// The Settings window: the button that opens the Serial Ports window, and the line beside the
// port list that names the device the chosen number opens.
inline constexpr char kSerialPortsButton[] = "Serial &Ports...";
inline constexpr char kOpensDevice[] = "Opens %1";
inline constexpr char kSetByEnvironment[] = "%1 (set by %2 in the environment)";

}  // namespace port_texts
