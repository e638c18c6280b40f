// quorra-upload: Quorra's upload from the command line, without a window or a display.
#include "stop_request.h"
#include "quorra_upload.h"
#include "upload_waits.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorra-upload"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORRA_UPLOAD_VERSION));
    UploadClockMs();  // the upload's clock counts from here
    CatchStopSignals();
    return RunQuorraUpload(QCoreApplication::arguments());
}
