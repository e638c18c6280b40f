#pragma once
// The options of a QCommandLineParser program as optdoc records: the same QCommandLineOption
// objects the parser and its --help use. Options hidden from --help stay out.

#include "option_doc.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>

namespace optdoc {

inline std::vector<Option> OptionsOf(const QList<QCommandLineOption>& options)
{
    std::vector<Option> out;
    for (const QCommandLineOption& o : options) {
        if (o.flags() & QCommandLineOption::HiddenFromHelp)
            continue;
        Option doc{{}, o.valueName().toStdString(), o.description().toStdString()};
        for (const QString& name : o.names()) {
            if (name == QLatin1String("?"))  // the help option's Windows name, not shown here
                continue;
            doc.names.push_back((name.size() == 1 ? "-" : "--") + name.toStdString());
        }
        out.push_back(std::move(doc));
    }
    return out;
}

// A hidden option that prints the dump for the manual page and the completion.
inline QCommandLineOption DumpOption()
{
    QCommandLineOption option(QStringLiteral("dump-options"),
                              QStringLiteral("Print the options for the manual page and the completion."));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

}  // namespace optdoc
