/*
 * Builds the window that picks a device model and starts its upload window. Buttons first show
 * fixed template captions; on the first show these are replaced with
 * UploadProcedure::ModelCaption, and a model with no caption gets a disabled button. A model
 * button opens a modal UploadDialog for models 1 to 4 and returns when it closes. About is
 * reachable through a flat button, the context menu and F1.
 */
#include "device_chooser_dialog.h"

#include "about_dialog.h"
#include "dialog_units.h"
#include "settings.h"
#include "upload_dialog.h"

#include <QAction>
#include <QPushButton>

namespace {

const char kTitle[] = "Quorra";
const char kAboutEntry[] = "&About Quorra...";
const char kAboutButtonText[] = "About";
constexpr int kFontPoints = 10;

// templateText is shown only until the first show replaces it; x and y are dialog units passed to
// PlaceControl.
struct ModelButton {
    const char* templateText;
    int x, y;
};
// In the order of the models 1 to 4 (controls 1002, 1003, 1001, 1000); the captions come from
// UploadProcedure::ModelCaption.
constexpr ModelButton kModelButtons[4] = {
    {"VR10", 7, 7},
    {"VR20", 78, 7},
    {"TX31", 7, 35},
    {"TX37", 78, 35},
};

}  // namespace

DeviceChooserDialog::DeviceChooserDialog(QWidget* parent) : QDialog(parent)
{
    QFont f = font();
    f.setPointSize(kFontPoints);
    setFont(f);
    setWindowTitle(QString::fromLatin1(kTitle));
    setWindowIcon(QuorraIcon());

    for (int i = 0; i < 4; ++i) {
        const ModelButton& m = kModelButtons[i];
        modelButtons[i] = new QPushButton(QString::fromLatin1(m.templateText), this);
        PlaceControl(modelButtons[i], m.x, m.y, 64, 24);
        modelButtons[i]->setAutoDefault(false);
        // Each lambda captures its own model number by value, so i = 2 gives model 3 (TX31).
        const int model = i + 1;
        connect(modelButtons[i], &QPushButton::clicked, this, [this, model] { OnModelButton(model); });
    }
    exitButton = new QPushButton(QStringLiteral("Exit"), this);
    PlaceControl(exitButton, 50, 64, 50, 14);
    exitButton->setAutoDefault(false);
    connect(exitButton, &QPushButton::clicked, this, &QDialog::reject);

    // Linux windows have no system menu: the About entry sits in a small button beside Exit,
    // in the window's context menu and on F1.
    aboutButton = new QPushButton(QString::fromLatin1(kAboutButtonText), this);
    PlaceControl(aboutButton, 7, 66, 34, 11);
    aboutButton->setFlat(true);
    aboutButton->setAutoDefault(false);
    aboutButton->setToolTip(QString::fromLatin1(kAboutEntry).remove(QLatin1Char('&')));
    connect(aboutButton, &QPushButton::clicked, this, &DeviceChooserDialog::OnAbout);
    aboutAction = new QAction(QString::fromLatin1(kAboutEntry), this);
    aboutAction->setShortcut(QKeySequence::HelpContents);
    connect(aboutAction, &QAction::triggered, this, &DeviceChooserDialog::OnAbout);
    addAction(aboutAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    resize(DialogSize(font(), 149, 85));
}

void DeviceChooserDialog::showEvent(QShowEvent* event)
{
    // The captions are looked up only on the first show, so showing the window again keeps the
    // texts it already has.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void DeviceChooserDialog::OnInitDialog()
{
    for (int i = 0; i < 4; ++i) {
        const QString caption = UploadProcedure::ModelCaption(i + 1);
        modelButtons[i]->setText(caption);
        // An empty caption means the model is not offered, so its button cannot be clicked.
        modelButtons[i]->setEnabled(!caption.isEmpty());
    }
    exitButton->setText(LookupText(QStringLiteral("Buttons"), QStringLiteral("exit"),
                                   QStringLiteral("Exit")));
}

void DeviceChooserDialog::OnModelButton(int model)
{
    UploadDialog dialog(this);
    // The model is set before exec, because the upload reads it once the window opens.
    dialog.upload.model = model;
    dialog.exec();
}

void DeviceChooserDialog::OnAbout()
{
    AboutDialog about(this);
    about.exec();
}
