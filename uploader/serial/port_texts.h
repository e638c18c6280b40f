#pragma once
// The uploader's texts about serial ports that the language file has no keys for: why a port
// would not open and what to do, the Serial Ports window and the device line of the Settings
// window. English only; every such text lives here. Placeholders are filled with QString::arg.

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

// The Serial Ports window.
inline constexpr char kSerialPortsTitle[] = "Serial Ports";
inline constexpr char kSerialPortsHint[] =
    "Choose the serial device that each port number opens.\n"
    "A port that is not mapped opens /dev/ttyS0 for COM1, /dev/ttyS1 for COM2, and so on.";
inline constexpr char kNotMapped[] = "not mapped";
inline constexpr char kNotPresent[] = "%1 (not present)";
inline constexpr char kMapNotWritten[] = "The serial port map could not be written to %1.";

// The Settings window: the button that opens the Serial Ports window, and the line beside the
// port list that names the device the chosen number opens.
inline constexpr char kSerialPortsButton[] = "Serial &Ports...";
inline constexpr char kOpensDevice[] = "Opens %1";
inline constexpr char kSetByEnvironment[] = "%1 (set by %2 in the environment)";

}  // namespace port_texts
