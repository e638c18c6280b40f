// What the link routines see of the main window (LinkHost): the status panels, the message boxes,
// the memory the option buttons select and the event pump. Nothing here calls a link routine.
#include "frm_main.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QRadioButton>

void frmMain::SetStatusText(int panel, const QString& text)
{
    if (panel >= 1 && panel <= 3)
        staPanel_[panel - 1]->setText(text);
}

QString frmMain::StatusText(int panel) const
{
    return panel >= 1 && panel <= 3 ? staPanel_[panel - 1]->text() : QString();
}

void frmMain::ShowMessage(const QString& text, MessageIcon icon)
{
    // No parent: the main window is disabled while an operation runs, and a box it owned would
    // be disabled with it.
    // Texts join their lines with a carriage return or a line feed; the box breaks lines only at
    // line feeds.
    QString lines = text;
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    QCoreApplication::applicationName(), lines, QMessageBox::Ok);
    box.setWindowIcon(windowIcon());
    box.exec();
}

void frmMain::NotRespondingBox()
{
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("The target device is not responding\n"
                                   "Please Reset your target device\n"
                                   "and press the Reset button."),
                    QMessageBox::Ok);
    box.setWindowIcon(windowIcon());
    box.exec();
}

TargetMemory frmMain::SelectedMemory() const
{
    if (CpuFlash->isChecked())
        return TargetMemory::CpuFlash;
    if (ExternalFlash->isChecked())
        return TargetMemory::ExternalFlash;
    return TargetMemory::DataFlash;
}

void frmMain::DoEvents()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void frmMain::HandlePendingEvents()
{
    QCoreApplication::processEvents();
}
