#pragma once
// The question of a Serial Ports window's Network... button, the same in both programs: which
// network port the port number opens. Asked again, with the reason, until the answer is a network
// port's name (network_port_name.h) or the operator cancels.

#include <QString>

#include <optional>

class QWidget;

// The name given, trimmed; nothing when cancelled. current: the name to start from (the row's
// network port, or empty).
std::optional<QString> AskNetworkPortName(QWidget* parent, int portNumber, const QString& current);
