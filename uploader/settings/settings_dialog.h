#pragma once
// The Settings window: port, baud rate and language. Under the port list a label names the
// device the chosen port number opens, wrapped onto as many lines as it takes (the rows below
// move down to make room); a button opens the Serial Ports window.

#include <QDialog>

class WrappingLabel;
class QComboBox;
class QLabel;
class QPushButton;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    void OnInitDialog();  // fills the controls from the current values (run by the constructor)
    void OnOK();          // stores the choices and closes with OK
    void OnSerialPorts();      // opens the Serial Ports window
    void ShowChosenDevice();   // the device line for the chosen port number

    QComboBox* portList = nullptr;      // 1010
    QComboBox* baudList = nullptr;      // 1012
    QComboBox* languageList = nullptr;  // 1013
    QLabel* portLabel = nullptr;        // 1015
    QLabel* baudLabel = nullptr;        // 1016
    QLabel* languageLabel = nullptr;    // 1017
    QPushButton* okButton = nullptr;    // 1
    QPushButton* cancelButton = nullptr;  // 2
    WrappingLabel* deviceLabel = nullptr;  // the device the chosen number opens
    QPushButton* serialPortsButton = nullptr;

private:
    void FitDeviceLabel();  // the label's height to its text, and the rows below it moved

    int deviceLineHeight_ = 0;  // the label's height for one line
    int windowHeight_ = 0;      // the window's height with a one-line label
    int rowsMovedBy_ = 0;       // how far the baud and language rows are moved down now
};
