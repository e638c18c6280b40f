#include "network_port_dialog.h"

#include "network_port_name.h"
#include "serial_ports_words.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

std::optional<QString> AskNetworkPortName(QWidget* parent, int portNumber, const QString& current)
{
    using namespace serial_ports_words;
    QString name = IsNetworkPortName(current) ? current : QStringLiteral("rfc2217://");
    for (;;) {
        bool ok = false;
        name = QInputDialog::getText(parent, QString::fromLatin1(kNetworkTitle),
                                     QString::fromLatin1(kNetworkQuestion).arg(portNumber), QLineEdit::Normal,
                                     name, &ok);
        if (!ok)
            return std::nullopt;
        QString why;
        if (ParseNetworkPortName(name.trimmed(), &why))
            return name.trimmed();
        // The untrimmed text is shown, so the operator sees exactly what was typed.
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        QString::fromLatin1(kNotANetworkPort).arg(name, why), QMessageBox::Ok, parent);
        box.exec();
    }
}
