/*
 * Builds and runs the Profile Manager dialog: a tab strip of overlaid page frames holding
 * drop-down lists and text fields for one profile's serial line, CPU type, indicator addresses and
 * loader and application files. The constructor builds every control, wires change marking, shows
 * the first page and fills the profile list. Choosing a list row reads that profile into loaded_
 * and the fields through ShowProfile. Apply rebuilds a ProfileRecord from the fields, writes it,
 * rereads it into CurrentProfile and emits ProfileApplied; numbers that do not convert fall back
 * to loaded_. One event filter serves all text fields: it drops keys outside a field's rule and
 * selects a field's text on focus, using three field vectors filled while the pages are built.
 */
#include "frm_profile_properties.h"

#include "file_dialog.h"
#include "frm_profile_new.h"
#include "serial_device_list.h"
#include "module1.h"
#include "port_map.h"
#include "profile.h"
#include "select_all_text.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace {

// Form geometry in pixels (the form is drawn in twips, 15 to a pixel).
constexpr int kClientWidth = 297;              // 4550 twips outer, less the frame
constexpr int kClientHeight = 280;             // 4560 twips outer, less caption and frame
// Left, top, width and height; the right edge at 8 + 204 = 212 leaves the button column at
// kButtonLeft 220 clear of the tab strip.
constexpr QRect kTab1Rect{8, 10, 204, 260};    // 120, 150, 3060 x 3900
constexpr int kButtonLeft = 220;               // 3300
constexpr int kButtonWidth = 65;               // 975
constexpr int kButtonHeight = 25;              // 375
constexpr int kOKTop = 30, kCancelTop = 60, kApplyTop = 90;  // 450, 900, 1350

// Typing limits of the fields.
constexpr int kIndicatorDigits = 4;
// One digit, which together with ActiveLevelKeyAllowed leaves an active-level field holding 0, 1
// or nothing.
constexpr int kActiveLevelDigits = 1;
// Offsets are entered in hex, so eight digits cover a 32-bit offset.
constexpr int kOffsetDigits = 8;
// Name of the dynamic property NewTextField sets to a field's typing limit; ShowInField reads it
// back to widen that limit for a longer stored text.
constexpr char kLimitProperty[] = "typingLimit";

// Character code 8 stands for the Backspace key in TypedCharacter, so the key rules can let it
// through like a typed character.
constexpr QChar kBackspace{8};

// The chip loader of the ST10F168 is not editable: Apply always writes this name.
const QString kC168LoaderFile = QStringLiteral("LoaderC168.sre");

// ShowInList treats each list's first entries as exactly these, in this order, so anything beyond
// them can be trimmed from the end.
const QStringList kCPUTypes{QStringLiteral("C167"), QStringLiteral("ST10F168")};
const QStringList kCOMPorts{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                            QStringLiteral("4")};
const QStringList kBaudRates{QStringLiteral("1200"),  QStringLiteral("2400"),
                             QStringLiteral("4800"),  QStringLiteral("9600"),
                             QStringLiteral("14400"), QStringLiteral("19200"),
                             QStringLiteral("38400"), QStringLiteral("57600")};
const QStringList kDataBits{QStringLiteral("7"), QStringLiteral("8")};
// Full names shown in cboCOMParity; ShowProfile maps the stored letters N, E and O onto them, and
// Apply maps them back.
const QStringList kParities{QStringLiteral("Even"), QStringLiteral("Odd"), QStringLiteral("None")};
const QStringList kStopBits{QStringLiteral("1"), QStringLiteral("2")};

// Parts of a line-settings text that a stored value lacks are shown as these.
const QStringList kDefaultCOMSettings{QStringLiteral("38400"), QStringLiteral("N"),
                                      QStringLiteral("8"), QStringLiteral("1")};

// Shows value in a drop-down list. A value the list does not offer (a port above 4, a rate
// not listed, another CPU type) is added as an entry of its own, so that it is shown and an
// Apply without a change writes it back as it was; an entry added for an earlier profile is
// dropped first. An empty value selects nothing.
void ShowInList(QComboBox* list, const QStringList& entries, const QString& value)
{
    // Entries past the fixed ones can only come from an earlier call, so trimming to
    // entries.size() restores the plain list. Example: a port 7 shown before leaves five entries
    // in cboCOMPort, and this drops the fifth.
    while (list->count() > entries.size())
        list->removeItem(list->count() - 1);
    if (value.isEmpty()) {
        list->setCurrentIndex(-1);
        return;
    }
    // Exact and case-sensitive, so "c167" is added as an entry of its own rather than selecting
    // "C167".
    int index = list->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        list->addItem(value);
        index = list->count() - 1;
    }
    list->setCurrentIndex(index);
}

// Puts a stored text into a field. A text longer than the field's typing limit is kept whole
// (the limit only governs typing), so that loading never shortens a stored value.
void ShowInField(QLineEdit* field, const QString& text)
{
    // Zero for fields made without a limit, since an unset property converts to 0; such fields
    // keep the unlimited default.
    const int limit = field->property(kLimitProperty).toInt();
    if (limit > 0)
        field->setMaxLength(std::max(limit, static_cast<int>(text.size())));
    field->setText(text);
}

// Converts a number field's decimal text. Text that does not convert to T keeps the value the
// profile was loaded with, and the field shows that value again: a garbage number is never
// written.
template <typename T>
T FieldNumber(const QString& text, T loaded, QLineEdit* field = nullptr)
{
    bool ok = false;
    // Decimal only, after trimming spaces: "0x10" or an empty text fails and falls back to loaded.
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    // The range test is made on the 64-bit value, so "300" for a uint8_t fails instead of wrapping
    // to 44.
    if (ok && value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max())
        return static_cast<T>(value);
    if (field) {
        // Blocks textChanged, so showing the loaded value again does not mark a change and enable
        // Apply.
        const QSignalBlocker quiet(field);
        ShowInField(field, QString::number(loaded));
    }
    return loaded;
}

// The character a key press would type into a field, or nothing for keys that type nothing
// there (arrows, Tab, Enter, Esc, shortcuts with Ctrl or Alt). Backspace counts as typed.
bool TypedCharacter(const QKeyEvent& key, QChar* ch)
{
    // Tested before the modifier and printable checks, because the Backspace key's text is a
    // control character those checks would reject.
    if (key.key() == Qt::Key_Backspace) {
        *ch = kBackspace;
        return true;
    }
    // Shortcut keys are not filtered and reach the field unchanged.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key.text();
    // Keys with no text or with a control character (Tab, Enter, Esc, arrows) are left alone by
    // the key rules.
    if (text.size() != 1 || !text.at(0).isPrint())
        return false;
    *ch = text.at(0);
    return true;
}

// The rule for active-level fields: only 0, 1 and Backspace get through.
bool ActiveLevelKeyAllowed(QChar ch)
{
    return ch == QLatin1Char('0') || ch == QLatin1Char('1') || ch == kBackspace;
}

// True when object is one of the listed fields; a linear search over a field vector.
template <typename C>
bool Holds(const C& fields, const QObject* object)
{
    return std::find(fields.begin(), fields.end(), object) != fields.end();
}

// The buddy lets the label's & shortcut move focus to its field.
QLabel* NewLabel(QWidget* parent, const QString& caption, QWidget* buddy = nullptr)
{
    auto* label = new QLabel(caption, parent);
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

// Not editable, so a list can only show its entries and the ones ShowInList adds; it starts with
// nothing selected.
QComboBox* NewList(QWidget* parent, const QString& name, const QStringList& entries)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->setEditable(false);
    list->addItems(entries);
    list->setCurrentIndex(-1);
    return list;
}

}  // namespace

frmProfileProperties::frmProfileProperties(const QIcon& icon, QWidget* parent)
    : QDialog(parent), icon_(icon)
{
    setObjectName(QStringLiteral("frmProfileProperties"));
    setWindowTitle(QStringLiteral("Profile Manager"));
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);
    setWindowIcon(icon_);

    // The controls must exist before WireChangeMarking connects to them, and its loop reads
    // focusFields_, which the page builders fill.
    BuildControls();
    WireChangeMarking();

    // Shows page 1 (Tab1's index 0) before any profile is loaded.
    ShowSelectedPage();
    // Selecting the current profile's row loads its values; the textChanged signals this fires are
    // undone by ShowProfile disabling Apply at its end.
    FillProfileList();
}

frmProfileProperties::~frmProfileProperties() = default;

// ---- Building the form ------------------------------------------------------------------------

QLineEdit* frmProfileProperties::NewTextField(QWidget* parent, const QString& name, int limit)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    // Only fields with a positive limit get the property, so ShowInField finds 0 for the others
    // and leaves them unlimited.
    if (limit > 0) {
        field->setProperty(kLimitProperty, limit);
        field->setMaxLength(limit);
    }
    return field;
}

QPushButton* frmProfileProperties::NewBrowseButton(QWidget* parent, const QString& name,
                                                   const QString& filter, QLineEdit* target)
{
    auto* button = new QPushButton(QStringLiteral("..."), parent);
    button->setObjectName(name);
    button->setFixedWidth(24);
    // Not auto-default, so a focused browse button does not take over Enter from OK, the default
    // button.
    button->setAutoDefault(false);
    // filter and target are captured by value, so each button opens the shared dialog for its own
    // field.
    connect(button, &QPushButton::clicked, this, [this, filter, target] { BrowseForFile(filter, target); });
    return button;
}

void frmProfileProperties::BuildControls()
{
    Tab1 = new QTabWidget(this);
    Tab1->setObjectName(QStringLiteral("Tab1"));
    Tab1->setGeometry(kTab1Rect);
    // The tab strip's client area holds the page frames, laid over each other; the selected
    // tab's frame is the one shown.
    auto* clientArea = new QWidget;
    clientArea->setObjectName(QStringLiteral("Tab1ClientArea"));
    // All frames share cell 0,0 of one grid, so they overlap and only the shown one is visible.
    auto* pages = new QGridLayout(clientArea);
    pages->setContentsMargins(0, 0, 0, 0);
    // Counts from 1 to PageCount; fraTab1[0] stays null.
    for (int i = 1; i <= PageCount; ++i) {
        fraTab1[i] = new QFrame(clientArea);
        fraTab1[i]->setObjectName(QStringLiteral("fraTab1_%1").arg(i));
        fraTab1[i]->setFrameShape(QFrame::NoFrame);
        // All start hidden; ShowSelectedPage shows one at a time.
        fraTab1[i]->hide();
        pages->addWidget(fraTab1[i], 0, 0);
    }
    // Only one tab is added, so only index 0, page 1, can be selected; no tab selects pages 2 to
    // 6, which are still built and filled.
    Tab1->addTab(clientArea, QStringLiteral("&General"));

    // Page numbers: 1 general, 2 C167 files, 3 indicators (BuildIndicatorPage uses fraTab1[3]), 4
    // to 6 the other chips' files.
    BuildPage1();
    BuildFilesPage(2, QStringLiteral("C167"), txtC167LoaderFile, txtC167ApplFile, txtC167ApplFileOffset);
    BuildIndicatorPage();
    BuildFilesPage(4, QStringLiteral("AMD29F0x0"), txtAMD29F0x0LoaderFile, txtAMD29F0x0ApplFile,
                   txtAMD29F0x0ApplFileOffset);
    BuildFilesPage(5, QStringLiteral("AT45D0x1"), txtAT45D0x1LoaderFile, txtAT45D0x1ApplFile,
                   txtAT45D0x1ApplFileOffset);
    BuildFilesPage(6, QStringLiteral("DS1994"), txtDS1994LoaderFile, txtDS1994ApplFile,
                   txtDS1994ApplFileOffset);

    // The Overview frame: the profile list with New... and Delete. Hidden in this edition.
    fraOverview = new QGroupBox(QStringLiteral("Overview"), this);
    fraOverview->setObjectName(QStringLiteral("fraOverview"));
    // Placed below the Apply button (top 90, height 25) at top 130, 6 pixels wider than the
    // buttons.
    fraOverview->setGeometry(kButtonLeft, 130, kButtonWidth + 6, 140);
    auto* overview = new QVBoxLayout(fraOverview);
    overview->setContentsMargins(2, 2, 2, 2);
    lstProfiles = new QListWidget(fraOverview);
    lstProfiles->setObjectName(QStringLiteral("lstProfiles"));
    lstProfiles->setSelectionMode(QAbstractItemView::SingleSelection);
    cmdNew = new QPushButton(QStringLiteral("&New..."), fraOverview);
    cmdNew->setObjectName(QStringLiteral("cmdNew"));
    cmdNew->setAutoDefault(false);
    cmdDelete = new QPushButton(QStringLiteral("&Delete"), fraOverview);
    cmdDelete->setObjectName(QStringLiteral("cmdDelete"));
    cmdDelete->setAutoDefault(false);
    overview->addWidget(lstProfiles);
    overview->addWidget(cmdNew);
    overview->addWidget(cmdDelete);
    fraOverview->hide();

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(kButtonLeft, kOKTop, kButtonWidth, kButtonHeight);
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(kButtonLeft, kCancelTop, kButtonWidth, kButtonHeight);
    cmdApply = new QPushButton(QStringLiteral("&Apply"), this);
    cmdApply->setObjectName(QStringLiteral("cmdApply"));
    cmdApply->setGeometry(kButtonLeft, kApplyTop, kButtonWidth, kButtonHeight);
    // Stays disabled until a change is marked or a profile other than the current one is selected.
    cmdApply->setEnabled(false);

    // One file dialog for every "..." button.
    dlg = NewFileDialog(this);

    // ShowSelectedPage returns at once when the selected page is already shown, so a signal
    // repeating the current tab does nothing.
    connect(Tab1, &QTabWidget::currentChanged, this, [this] { ShowSelectedPage(); });
    connect(Tab1, &QTabWidget::tabBarClicked, this, [this] { ShowSelectedPage(); });
    // A row of -1, sent when the list is cleared, is ignored by lstProfiles_Selected.
    connect(lstProfiles, &QListWidget::currentRowChanged, this, [this](int row) { lstProfiles_Selected(row); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(cmdApply, &QPushButton::clicked, this, [this] { cmdApply_Click(); });
    connect(cmdNew, &QPushButton::clicked, this, [this] { cmdNew_Click(); });
    connect(cmdDelete, &QPushButton::clicked, this, [this] { cmdDelete_Click(); });
}

void frmProfileProperties::BuildPage1()
{
    QFrame* page = fraTab1[1];
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setVerticalSpacing(4);

    cboCPU = NewList(page, QStringLiteral("cboCPU"), kCPUTypes);
    cboCOMPort = NewList(page, QStringLiteral("cboCOMPort"), kCOMPorts);
    cboCOMBaudRate = NewList(page, QStringLiteral("cboCOMBaudRate"), kBaudRates);
    cboCOMDataBits = NewList(page, QStringLiteral("cboCOMDataBits"), kDataBits);
    cboCOMParity = NewList(page, QStringLiteral("cboCOMParity"), kParities);
    cboCOMStopBits = NewList(page, QStringLiteral("cboCOMStopBits"), kStopBits);
    txtCOMInBuffersize = NewTextField(page, QStringLiteral("txtCOMInBuffersize"), 0);
    txtCOMOutBuffersize = NewTextField(page, QStringLiteral("txtCOMOutBuffersize"), 0);
    txtPreLoaderFile = NewTextField(page, QStringLiteral("txtPreLoaderFile"), 0);
    auto* preLoaderBrowse =
        NewBrowseButton(page, QStringLiteral("cmdPreLoaderFileBrowse"), kPreLoaderFileFilter, txtPreLoaderFile);

    int row = 0;
    // Adds a label, its field and an optional extra widget as one grid row; without an extra the
    // field spans columns 1 and 2. Returns the label so the caller can hide it.
    auto addRow = [&](const QString& caption, QWidget* field, QWidget* extra = nullptr) {
        QLabel* label = NewLabel(page, caption, field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1, 1, extra ? 1 : 2);
        if (extra)
            grid->addWidget(extra, row, 2);
        ++row;
        return label;
    };
    addRow(QStringLiteral("&CPU Type"), cboCPU);
    // Beside the port number, the device it opens on this machine.
    lblCOMPortDevice = new QLabel(page);
    lblCOMPortDevice->setObjectName(QStringLiteral("lblCOMPortDevice"));
    addRow(QStringLiteral("&COM Port:"), cboCOMPort, lblCOMPortDevice);
    addRow(QStringLiteral("&Baud Rate:"), cboCOMBaudRate);
    addRow(QStringLiteral("&Data Bits:"), cboCOMDataBits);
    addRow(QStringLiteral("&Parity:"), cboCOMParity);
    addRow(QStringLiteral("&Stop Bits:"), cboCOMStopBits);
    // Kept in the profile, not offered in this edition.
    for (QWidget* w : {static_cast<QWidget*>(addRow(QStringLiteral("&In Buffersize:"), txtCOMInBuffersize)),
                       static_cast<QWidget*>(txtCOMInBuffersize),
                       static_cast<QWidget*>(addRow(QStringLiteral("&Out Buffersize:"), txtCOMOutBuffersize)),
                       static_cast<QWidget*>(txtCOMOutBuffersize),
                       static_cast<QWidget*>(addRow(QStringLiteral("Pre&loader File:"), txtPreLoaderFile,
                                                    preLoaderBrowse)),
                       static_cast<QWidget*>(txtPreLoaderFile), static_cast<QWidget*>(preLoaderBrowse)})
        w->hide();
    // Disabled besides hidden; their values still pass through Apply, where FieldNumber keeps the
    // loaded number if the text does not convert.
    txtCOMInBuffersize->setEnabled(false);
    txtCOMOutBuffersize->setEnabled(false);
    // The stretch row takes the spare height, so the rows stay packed at the top.
    grid->setRowStretch(row, 1);

    // The pre-loader field selects its text on focus and marks changes but has no key rule; the
    // buffer-size fields are in none of the vectors.
    focusFields_.push_back(txtPreLoaderFile);
}

// The three pointer references are the class's own field members, so the fields built here are
// stored straight into the matching txt... members.
void frmProfileProperties::BuildFilesPage(int page, const QString& chip, QLineEdit*& loaderFile,
                                          QLineEdit*& applFile, QLineEdit*& applFileOffset)
{
    QFrame* frame = fraTab1[page];
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setVerticalSpacing(2);

    // Object names follow the member names, e.g. txtC167LoaderFile for chip "C167"; file fields
    // have no typing limit.
    loaderFile = NewTextField(frame, QStringLiteral("txt%1LoaderFile").arg(chip), 0);
    applFile = NewTextField(frame, QStringLiteral("txt%1ApplFile").arg(chip), 0);
    applFileOffset = NewTextField(frame, QStringLiteral("txt%1ApplFileOffset").arg(chip), kOffsetDigits);
    auto* loaderBrowse =
        NewBrowseButton(frame, QStringLiteral("cmd%1LoaderFileBrowse").arg(chip), kLoaderFileFilter, loaderFile);
    auto* applBrowse =
        NewBrowseButton(frame, QStringLiteral("cmd%1ApplFileBrowse").arg(chip), kApplFileFilter, applFile);

    grid->addWidget(NewLabel(frame, QStringLiteral("&Loader File:"), loaderFile), 0, 0, 1, 3);
    grid->addWidget(loaderFile, 1, 0, 1, 2);
    grid->addWidget(loaderBrowse, 1, 2);
    grid->addWidget(NewLabel(frame, QStringLiteral("&Appl. File:"), applFile), 2, 0, 1, 3);
    grid->addWidget(applFile, 3, 0, 1, 2);
    grid->addWidget(applBrowse, 3, 2);
    grid->addWidget(NewLabel(frame, QStringLiteral("&Offset:"), applFileOffset), 4, 0, 1, 3);
    grid->addWidget(applFileOffset, 5, 0);
    grid->addWidget(NewLabel(frame, QStringLiteral("(Hex)")), 5, 1, 1, 2);
    auto* note = NewLabel(frame, QStringLiteral("(Only applicable for 'Binary' files)"));
    note->setWordWrap(true);
    grid->addWidget(note, 6, 0, 1, 3);
    grid->setRowStretch(7, 1);

    // Offsets take the hex key rule; all three fields mark changes and select their text on focus.
    hexFields_.push_back(applFileOffset);
    focusFields_.insert(focusFields_.end(), {loaderFile, applFile, applFileOffset});
}

QGroupBox* frmProfileProperties::BuildIndicatorFrame(const QString& name, const QString& caption,
                                                     QLineEdit*& dataAddr, QLineEdit*& dirAddr,
                                                     QLineEdit*& openDrainAddr, QLineEdit*& mask,
                                                     QLineEdit*& actLev)
{
    auto* frame = new QGroupBox(caption, fraTab1[3]);
    frame->setObjectName(QStringLiteral("fraInd%1").arg(name));
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(1);
    const QString prefix = QStringLiteral("txtInd") + name;
    dataAddr = NewTextField(frame, prefix + QStringLiteral("DataAddr"), kIndicatorDigits);
    dirAddr = NewTextField(frame, prefix + QStringLiteral("DirAddr"), kIndicatorDigits);
    openDrainAddr = NewTextField(frame, prefix + QStringLiteral("OpenDrainAddr"), kIndicatorDigits);
    mask = NewTextField(frame, prefix + QStringLiteral("Mask"), kIndicatorDigits);
    actLev = NewTextField(frame, prefix + QStringLiteral("ActLev"), kActiveLevelDigits);
    // Captions and fields in display order; row grows with each one, and the hex note goes below
    // the last.
    const std::pair<const char*, QLineEdit*> rows[] = {{"Data Addr.:", dataAddr},
                                                       {"Direction Addr.:", dirAddr},
                                                       {"Open Drain Addr.:", openDrainAddr},
                                                       {"Mask:", mask},
                                                       {"Active Level:", actLev}};
    int row = 0;
    for (const auto& [caption_, field] : rows) {
        grid->addWidget(NewLabel(frame, QString::fromLatin1(caption_), field), row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    auto* note = NewLabel(frame, QStringLiteral("All data must be entered in Hex format!"));
    note->setWordWrap(true);
    grid->addWidget(note, row, 0, 1, 2);

    // Addresses and mask take the hex key rule, the active level the 0/1 rule; all five mark
    // changes and select on focus.
    hexFields_.insert(hexFields_.end(), {dataAddr, dirAddr, openDrainAddr, mask});
    levelFields_.push_back(actLev);
    focusFields_.insert(focusFields_.end(), {dataAddr, dirAddr, openDrainAddr, mask, actLev});
    return frame;
}

void frmProfileProperties::BuildIndicatorPage()
{
    auto* column = new QVBoxLayout(fraTab1[3]);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);
    fraIndBusy = BuildIndicatorFrame(QStringLiteral("Busy"), QStringLiteral("Busy"), txtIndBusyDataAddr,
                                     txtIndBusyDirAddr, txtIndBusyOpenDrainAddr, txtIndBusyMask,
                                     txtIndBusyActLev);
    fraIndFail = BuildIndicatorFrame(QStringLiteral("Fail"), QStringLiteral("Fail"), txtIndFailDataAddr,
                                     txtIndFailDirAddr, txtIndFailOpenDrainAddr, txtIndFailMask,
                                     txtIndFailActLev);
    column->addWidget(fraIndBusy);
    column->addWidget(fraIndFail);
}

void frmProfileProperties::WireChangeMarking()
{
    // A chosen line setting or port marks a change; a chosen CPU type does not (OK applies it).
    for (QComboBox* list : {cboCOMPort, cboCOMBaudRate, cboCOMDataBits, cboCOMParity, cboCOMStopBits})
        connect(list, &QComboBox::currentIndexChanged, this, [this] { MarkChanged(); });
    // Connected after the MarkChanged loop, so a port change both marks a change and updates the
    // device label, also when a profile is loaded.
    connect(cboCOMPort, &QComboBox::currentIndexChanged, this, [this] { ShowPortDevice(); });
    // Every text field but the two buffer sizes marks a change, and selects its text on focus.
    for (QLineEdit* field : focusFields_) {
        connect(field, &QLineEdit::textChanged, this, [this] { MarkChanged(); });
        // This dialog sees the field's events before the field does; see eventFilter.
        field->installEventFilter(this);
    }
}

void frmProfileProperties::MarkChanged()
{
    cmdApply->setEnabled(true);
}

void frmProfileProperties::ShowPortDevice()
{
    bool ok = false;
    // An added entry such as "9" converts too, so the range test, not the list, limits which
    // numbers are described.
    const int n = cboCOMPort->currentText().toInt(&ok);
    // Outside kFirstPort to kLastPort, or with nothing selected, the label and its tooltip are
    // cleared.
    if (!ok || n < kFirstPort || n > kLastPort) {
        lblCOMPortDevice->clear();
        lblCOMPortDevice->setToolTip(QString());
        return;
    }
    // Rereads the port map and the serial device list on every call, so the label reflects the
    // state at the time of the call.
    const PortDescription port = DescribePort(n, ReadPortMap(PortMapPath()), ListSerialDevices());
    lblCOMPortDevice->setText(port.text);
    lblCOMPortDevice->setToolTip(port.detail);
    lblCOMPortDevice->setAccessibleDescription(port.detail);
}

void frmProfileProperties::showEvent(QShowEvent* event)
{
    // The map or the devices present may have changed while the window was hidden.
    ShowPortDevice();
    QDialog::showEvent(event);
}

// ---- Pages and the profile list ------------------------------------------------------------------

void frmProfileProperties::ShowSelectedPage()
{
    // Tab index 0 is page 1; index -1 (no tab) gives 0 and fails the range test.
    const int selected = Tab1->currentIndex() + 1;
    if (selected < 1 || selected > PageCount || selected == currentPage_)
        return;
    // The new frame is shown before the old one is hidden and then raised, so it lies on top in
    // the shared grid cell.
    fraTab1[selected]->show();
    // currentPage_ is 0 before the first call, when no frame has been shown yet.
    if (currentPage_ > 0)
        fraTab1[currentPage_]->hide();
    fraTab1[selected]->raise();
    currentPage_ = selected;
}

// Lists every registered profile, sorted without regard to letter case, and selects the current
// profile. When the current profile is not registered (deleted, or started from an unknown
// name), "Default" is selected, else the first entry; Apply then writes to that profile and
// makes it current.
void frmProfileProperties::FillProfileList()
{
    // Clearing sends a row change of -1, which is ignored, so the fields keep their values until a
    // row is selected again.
    lstProfiles->clear();
    QStringList names = ProfileNames();
    names.sort(Qt::CaseInsensitive);
    lstProfiles->addItems(names);

    // Case-insensitive, so a current name differing from its row only in letter case still selects
    // that row.
    auto find = [&names](const QString& name) {
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    int row = find(CurrentProfile.Name);
    if (row < 0)
        row = find(kDefaultProfileName);
    if (row < 0 && !names.isEmpty())
        row = 0;
    // With no profiles at all nothing is selected, Delete is disabled and the fields keep what
    // they showed.
    if (row >= 0)
        lstProfiles->setCurrentRow(row);  // runs the selection handling
    else
        cmdDelete->setEnabled(false);
}

void frmProfileProperties::lstProfiles_Selected(int row)
{
    if (row < 0)
        return;
    // row is within the list, since it comes from currentRowChanged and -1 has been returned
    // above.
    const QString name = lstProfiles->item(row)->text();
    // The default profile cannot be deleted.
    cmdDelete->setEnabled(!IsDefaultProfile(name));
    // ShowProfile ends by disabling Apply, so the enabling below must come after it.
    ShowProfile(name);
    // Applying makes the chosen profile current, even without a further edit.
    if (name.compare(CurrentProfile.Name, Qt::CaseInsensitive) != 0)
        cmdApply->setEnabled(true);
}

void frmProfileProperties::ShowProfile(const QString& name)
{
    // loaded_ is kept so Apply can fall back to its numbers when a field's text does not convert.
    ReadProfile(name, loaded_);

    // The stored form is baud rate, parity, data bits, stop bits. Missing or empty parts are
    // filled from kDefaultCOMSettings and extra parts are ignored. Example: "9600,E" becomes 9600,
    // E, 8, 1, and an empty text becomes 38400, N, 8, 1.
    QStringList parts = loaded_.COMSettings.split(QLatin1Char(','));
    for (int i = 0; i < kDefaultCOMSettings.size(); ++i)
        if (i >= parts.size() || parts[i].isEmpty()) {
            if (i < parts.size())
                parts[i] = kDefaultCOMSettings[i];
            else
                parts << kDefaultCOMSettings[i];
        }
    ShowInList(cboCOMBaudRate, kBaudRates, parts[0]);
    // An unknown parity letter leaves the list as it was.
    const QString parity = parts[1].toUpper();
    if (parity == QStringLiteral("N"))
        cboCOMParity->setCurrentIndex(kParities.indexOf(QStringLiteral("None")));
    else if (parity == QStringLiteral("E"))
        cboCOMParity->setCurrentIndex(kParities.indexOf(QStringLiteral("Even")));
    else if (parity == QStringLiteral("O"))
        cboCOMParity->setCurrentIndex(kParities.indexOf(QStringLiteral("Odd")));
    ShowInList(cboCOMDataBits, kDataBits, parts[2]);
    ShowInList(cboCOMStopBits, kStopBits, parts[3]);

    // A stored port such as 7 is added to the list as "7".
    ShowInList(cboCOMPort, kCOMPorts, QString::number(loaded_.COMPort));
    // A CPU code other than the two listed is added as it stands; an empty code selects nothing.
    ShowInList(cboCPU, kCPUTypes, loaded_.ProcessorCode);
    // Numbers are shown as decimal text, the form FieldNumber reads back in Apply.
    ShowInField(txtCOMInBuffersize, QString::number(loaded_.COMInBufferSize));
    ShowInField(txtCOMOutBuffersize, QString::number(loaded_.COMOutBufferSize));
    // Addresses and masks are stored as text and shown as they stand, not reformatted.
    ShowInField(txtIndBusyDataAddr, loaded_.IndBusyDataAddr);
    ShowInField(txtIndBusyDirAddr, loaded_.IndBusyDirAddr);
    ShowInField(txtIndBusyOpenDrainAddr, loaded_.IndBusyOpenDrainAddr);
    ShowInField(txtIndBusyMask, loaded_.IndBusyMask);
    ShowInField(txtIndBusyActLev, QString::number(loaded_.IndBusyActLev));
    ShowInField(txtIndFailDataAddr, loaded_.IndFailDataAddr);
    ShowInField(txtIndFailDirAddr, loaded_.IndFailDirAddr);
    ShowInField(txtIndFailOpenDrainAddr, loaded_.IndFailOpenDrainAddr);
    ShowInField(txtIndFailMask, loaded_.IndFailMask);
    ShowInField(txtIndFailActLev, QString::number(loaded_.IndFailActLev));
    ShowInField(txtPreLoaderFile, loaded_.PreLoaderFile);
    ShowInField(txtAMD29F0x0LoaderFile, loaded_.AMD29F0x0LoaderFile);
    ShowInField(txtAMD29F0x0ApplFile, loaded_.AMD29F0x0ApplFile);
    ShowInField(txtAMD29F0x0ApplFileOffset, loaded_.AMD29F0x0ApplFileOffset);
    ShowInField(txtAT45D0x1LoaderFile, loaded_.AT45D0x1LoaderFile);
    ShowInField(txtAT45D0x1ApplFile, loaded_.AT45D0x1ApplFile);
    ShowInField(txtAT45D0x1ApplFileOffset, loaded_.AT45D0x1ApplFileOffset);
    ShowInField(txtC167LoaderFile, loaded_.C167LoaderFile);
    ShowInField(txtC167ApplFile, loaded_.C167ApplFile);
    ShowInField(txtC167ApplFileOffset, loaded_.C167ApplFileOffset);
    ShowInField(txtDS1994LoaderFile, loaded_.DS1994LoaderFile);
    ShowInField(txtDS1994ApplFile, loaded_.DS1994ApplFile);
    ShowInField(txtDS1994ApplFileOffset, loaded_.DS1994ApplFileOffset);

    // Values just loaded are not a change.
    cmdApply->setEnabled(false);
}

// ---- Files ---------------------------------------------------------------------------------------

void frmProfileProperties::BrowseForFile(const QString& filter, QLineEdit* target)
{
    // Sets up the one shared dialog for this call's filter before each use.
    PrepareFileDialog(dlg, filter);
    if (dlg->exec() != QDialog::Accepted)
        return;  // cancelled: the field stays as it is
    const QStringList files = dlg->selectedFiles();
    // The path is stored absolute; setText fires textChanged, so a picked file marks a change.
    if (!files.isEmpty() && !files.first().isEmpty())
        target->setText(QFileInfo(files.first()).absoluteFilePath());
}

// ---- Apply, OK, Cancel, New, Delete -----------------------------------------------------------------

bool frmProfileProperties::Apply()
{
    // The name comes from the selected row, not from CurrentProfile, so Apply writes to whichever
    // profile is selected.
    QListWidgetItem* selected = lstProfiles->currentItem();
    if (!selected) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        QStringLiteral("No profile is selected."), QMessageBox::Ok, this);
        box.exec();
        return false;
    }
    const QString name = selected->text();

    // Maps the shown name back to its letter; with no parity selected the letter stays empty,
    // which ShowProfile later shows as N.
    QString parity;
    const QString shown = cboCOMParity->currentText().toLower();
    if (shown == QStringLiteral("none"))
        parity = QStringLiteral("N");
    else if (shown == QStringLiteral("odd"))
        parity = QStringLiteral("O");
    else if (shown == QStringLiteral("even"))
        parity = QStringLiteral("E");

    // Built whole from the fields, hidden ones included, so every value of the profile is written.
    ProfileRecord record;
    record.Name = name;
    // Example: 9600, Even, 8 and 1 give "9600,E,8,1", the form ShowProfile splits.
    record.COMSettings = cboCOMBaudRate->currentText() + QLatin1Char(',') + parity + QLatin1Char(',') +
                         cboCOMDataBits->currentText() + QLatin1Char(',') + cboCOMStopBits->currentText();
    // No field is passed, so an unconvertible port text falls back to loaded_.COMPort without
    // changing the list.
    record.COMPort = FieldNumber<int16_t>(cboCOMPort->currentText(), loaded_.COMPort);
    // DTR, handshaking and null-discard have no field here; they are taken from CurrentProfile,
    // not from loaded_.
    record.COMDTREnable = CurrentProfile.COMDTREnable;
    record.COMHandshaking = CurrentProfile.COMHandshaking;
    record.COMNullDiscard = CurrentProfile.COMNullDiscard;
    record.COMInBufferSize =
        FieldNumber<int32_t>(txtCOMInBuffersize->text(), loaded_.COMInBufferSize, txtCOMInBuffersize);
    record.COMOutBufferSize =
        FieldNumber<int32_t>(txtCOMOutBuffersize->text(), loaded_.COMOutBufferSize, txtCOMOutBuffersize);
    record.ProcessorCode = cboCPU->currentText();
    record.IndBusyDataAddr = txtIndBusyDataAddr->text();
    record.IndBusyDirAddr = txtIndBusyDirAddr->text();
    record.IndBusyOpenDrainAddr = txtIndBusyOpenDrainAddr->text();
    record.IndBusyMask = txtIndBusyMask->text();
    // The uint8_t range rejects anything above 255; the key filter already limits typing to 0 or
    // 1.
    record.IndBusyActLev = FieldNumber<uint8_t>(txtIndBusyActLev->text(), loaded_.IndBusyActLev, txtIndBusyActLev);
    record.IndFailDataAddr = txtIndFailDataAddr->text();
    record.IndFailDirAddr = txtIndFailDirAddr->text();
    record.IndFailOpenDrainAddr = txtIndFailOpenDrainAddr->text();
    record.IndFailMask = txtIndFailMask->text();
    record.IndFailActLev = FieldNumber<uint8_t>(txtIndFailActLev->text(), loaded_.IndFailActLev, txtIndFailActLev);
    record.PreLoaderFile = txtPreLoaderFile->text();
    record.AMD29F0x0LoaderFile = txtAMD29F0x0LoaderFile->text();
    record.AMD29F0x0ApplFile = txtAMD29F0x0ApplFile->text();
    record.AMD29F0x0ApplFileOffset = txtAMD29F0x0ApplFileOffset->text();
    record.AT45D0x1LoaderFile = txtAT45D0x1LoaderFile->text();
    record.AT45D0x1ApplFile = txtAT45D0x1ApplFile->text();
    record.AT45D0x1ApplFileOffset = txtAT45D0x1ApplFileOffset->text();
    record.C167LoaderFile = txtC167LoaderFile->text();
    record.C168LoaderFile = kC168LoaderFile;
    record.C167ApplFile = txtC167ApplFile->text();
    record.C167ApplFileOffset = txtC167ApplFileOffset->text();
    record.DS1994LoaderFile = txtDS1994LoaderFile->text();
    record.DS1994ApplFile = txtDS1994ApplFile->text();
    record.DS1994ApplFileOffset = txtDS1994ApplFileOffset->text();

    // Rereading after the write makes CurrentProfile hold what ReadProfile returns for this name.
    WriteProfile(name, record);
    ReadProfile(name, CurrentProfile);
    // Emitted after CurrentProfile is updated, so receivers see the new profile.
    emit ProfileApplied();
    return true;
}

void frmProfileProperties::cmdApply_Click()
{
    Apply();
}

void frmProfileProperties::cmdOK_Click()
{
    // OK always applies, even while Apply is disabled (a CPU type choice marks no change).
    Apply();
    // Runs even when Apply returned false with no profile selected, so OK closes the window after
    // the warning.
    accept();
}

void frmProfileProperties::cmdCancel_Click()
{
    // Only hides: the edits stay in the fields for the next opening.
    reject();
}

void frmProfileProperties::cmdNew_Click()
{
    // Created once with this window as parent and reused on later clicks.
    if (!newProfile_)
        newProfile_ = new frmProfileNew(icon_, this);
    // Runs modally; the list is refilled whatever the outcome, so a new profile appears and the
    // current one is selected again.
    newProfile_->exec();
    FillProfileList();
}

void frmProfileProperties::cmdDelete_Click()
{
    QListWidgetItem* selected = lstProfiles->currentItem();
    if (!selected)
        return;
    const QString name = selected->text();
    // Checked here as well as by the disabled Delete button.
    if (IsDefaultProfile(name))
        return;
    DeleteProfile(name);
    // Refilling selects the current profile, or the default profile or the first row if the
    // deleted one was current, and loads its values; Apply is enabled when that row is not
    // CurrentProfile.
    FillProfileList();
}

// ---- Key filters and select-all on focus ------------------------------------------------------------

bool frmProfileProperties::eventFilter(QObject* watched, QEvent* event)
{
    // Key rules apply only to fields in hexFields_ or levelFields_; keys that type nothing pass
    // through.
    if (event->type() == QEvent::KeyPress) {
        const bool hex = Holds(hexFields_, watched);
        const bool level = Holds(levelFields_, watched);
        QChar ch;
        if ((hex || level) && TypedCharacter(*static_cast<QKeyEvent*>(event), &ch)) {
            // Backspace passes for both kinds; HexKeyAllowed judges the other characters of hex
            // fields.
            const bool allowed = ch == kBackspace || (hex ? HexKeyAllowed(ch) : ActiveLevelKeyAllowed(ch));
            if (!allowed)
                return true;  // the key never reaches the field
        }
    } else if (event->type() == QEvent::FocusIn && Holds(focusFields_, watched)) {
        // After the field's own focus handling, which may place the cursor.
        auto* field = static_cast<QLineEdit*>(watched);
        // A zero-delay timer runs the select-all after the focus event has been handled; with the
        // field as context object, the call is dropped if the field is deleted first.
        QTimer::singleShot(0, field, [field] { SelectAllText(field); });
    }
    // Other events and allowed keys go on to the base filter and then to the field.
    return QDialog::eventFilter(watched, event);
}
