#pragma once
// The Serial Ports window: for each port number (1 to 4, and any other number mapped or chosen
// in the settings) a drop-down of the serial devices present and "not mapped", and a Network...
// button that gives the port a port on the network. The lists follow adapters as they are plugged
// in and out; its words are Bramlet's window's (serial_ports_words.h). Beside each, the port's bootstrap entry by the control lines (entry_sequence.h) with
// its reset and settle times, and a Test button that plays it and tells the board's answer to
// the zero byte. OK writes the port map (port_map.h) and the entries.

#include "serial_device_list.h"

#include <QDialog>
#include <QList>

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
struct BootEntry;

class SerialPortsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SerialPortsDialog(QWidget* parent = nullptr);

    struct PortRow {
        int number;
        QLabel* name;         // COM1:
        QComboBox* devices;   // "not mapped", then the devices present
        QPushButton* network; // Network...: asks for a network port
        QComboBox* entry;     // "none", "DTR reset, RTS boot", ...; each item's data the
                              // lines' spelling ("dtr,rts")
        QSpinBox* resetMs;
        QSpinBox* settleMs;
        QPushButton* test;
        QComboBox* boardPresent;  // "none", "CTS", "!DSR", ...; each item's data its spelling ("!dsr")
    };

    void RefreshDevices();  // reads the list of devices; refills the drop-downs when it changed
    void OnOK();            // writes the map and the entries and closes with OK; an entry
                            // that is no sequence is told and nothing is written
    void OnTest(const PortRow& row);  // plays the row's entry and tells the answer
    // Port `number` opens the network port `name` (rfc2217://HOST:PORT, socket://HOST:PORT, a
    // gensio string); false, changing nothing, when name is not one.
    bool ChooseNetworkPort(int number, const QString& name);

    // How long Test waits for the answer to the zero byte.
    static constexpr int kTestAnswerMs = 1000;

    std::vector<PortRow> rows;
    QLabel* hint = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    void Fill(QComboBox* devices, const QString& chosen);
    // The device a drop-down names: the chosen entry's.
    static QString Choice(const QComboBox* devices);
    // The row's entry; false (and told) when it is no sequence.
    bool RowEntry(const PortRow& row, BootEntry& entry);

    QList<SerialDeviceInfo> present_;
    QTimer* poll_ = nullptr;
};
