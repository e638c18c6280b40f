// Writing a part of ports.ini.

#include "ports_ini.h"

#include <QDir>
#include <QFileInfo>

bool ChangePortsIni(const QString& path, const std::function<void(QSettings& file)>& change, QString* why)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        if (why)
            *why = QStringLiteral("the folder '") + folder + QStringLiteral("' cannot be made");
        return false;
    }
    QSettings file(path, QSettings::IniFormat);
    change(file);
    // sync writes the file now, so status reports the outcome of this write.
    file.sync();
    if (file.status() == QSettings::NoError)
        return true;
    if (why)
        *why = QStringLiteral("the file '") + path + QStringLiteral("' cannot be written");
    return false;
}

QString PortsIniText(const QVariant& value)
{
    // QSettings reads an unquoted "dtr,rts" as a two-item list. It is joined back into "dtr,rts".
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}
