#pragma once
// The Serial Ports window: for each port number (1 to 4, and any other number mapped or chosen
// in the settings) a drop-down of the serial devices present and "not mapped", into which a port
// on the network (or any device) can be typed. The lists follow adapters as they are plugged in
// and out; OK writes the port map (port_map.h).

#include "serial_devices.h"

#include <QDialog>
#include <QList>

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

class SerialPortsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SerialPortsDialog(QWidget* parent = nullptr);

    struct PortRow {
        int number;
        QLabel* name;         // COM1
        QComboBox* devices;   // "not mapped", then the devices present
    };

    void RefreshDevices();  // reads the list of devices; refills the drop-downs when it changed
    void OnOK();            // writes the map and closes with OK

    std::vector<PortRow> rows;
    QLabel* hint = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    void Fill(QComboBox* devices, const QString& chosen);
    // The device a drop-down names: the chosen entry's, or the text typed into it.
    static QString Choice(const QComboBox* devices);

    QList<SerialDevice> present_;
    QTimer* poll_ = nullptr;
};
