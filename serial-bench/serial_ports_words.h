#pragma once
// The words of the Serial Ports window, the same in both programs: its title, the label of each
// port number's row, the items of the device drop-downs, the Network... button and its question,
// the headings of the bootstrap entry's columns, and the Test button. English only, in both.
// Placeholders are filled with QString::arg.

namespace serial_ports_words {

inline constexpr char kTitle[] = "Serial Ports";
inline constexpr char kIntro[] = "Choose the serial device that each port number opens.";
// A port that is not mapped (%1: the device of COM1, %2: that of COM2).
inline constexpr char kNotMappedNote[] = "A port that is not mapped opens %1 for COM1, %2 for COM2, and so on.";
// The label of a row, with its access key for COM1 to COM9, and without.
inline constexpr char kPortLabelWithKey[] = "COM&%1:";
inline constexpr char kPortLabel[] = "COM%1:";
inline constexpr char kPortName[] = "COM%1";

// The device drop-down of a row.
inline constexpr char kNotMapped[] = "not mapped";
// Chosen, but not there now: kept unless another choice is made. What matters comes first, as a
// long stable name is cut at the right.
inline constexpr char kNotPluggedIn[] = "not plugged in: %1";
inline constexpr char kNetworkItem[] = "network port: %1";

// The Network... button of a row and what it asks.
inline constexpr char kNetworkButton[] = "Network...";
inline constexpr char kNetworkButtonName[] = "Network port for COM%1";
inline constexpr char kNetworkTip[] =
    "A port that a server exports on the network, such as ser2net: rfc2217://HOST:PORT or socket://HOST:PORT";
inline constexpr char kNetworkTitle[] = "Network Port";
inline constexpr char kNetworkQuestion[] =
    "COM%1 opens the network port\n"
    "(rfc2217://HOST:PORT for a Telnet COM port server such as ser2net, socket://HOST:PORT for a raw TCP "
    "stream):";
inline constexpr char kNotANetworkPort[] = "'%1' is not a network port: %2.";

// The bootstrap entry's columns; the two times are shown with " ms".
inline constexpr char kEntryHeading[] = "Bootstrap entry (RESET,BOOT)";
inline constexpr char kResetHeading[] = "Reset pulse";
inline constexpr char kSettleHeading[] = "Settle time";
inline constexpr char kBoardPresentHeading[] = "Board present";
inline constexpr char kMsSuffix[] = " ms";
inline constexpr char kTestButton[] = "Test";

}  // namespace serial_ports_words
