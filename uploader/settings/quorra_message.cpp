#include "quorra_message.h"

#include <QMessageBox>

namespace {
const char kTitle[] = "Quorra";
}

void ShowQuorraMessage(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kTitle), text, QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);  // device replies and paths are shown as they are
    box.exec();
}
