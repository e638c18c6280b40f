#pragma once
// The upload that START runs: identify the device in bootstrap mode, send the two loader stages,
// wait for the flash erase, then send the hex file record by record. Every step returns 1 or 0;
// the first 0 ends the upload, and every path past the opening of the input files ends through
// EndUpload (a port that would not open among them).

#include "hex_file.h"
#include "upload_host.h"

#include <QByteArray>
#include <QString>
#include <memory>

class QFile;

// Receive buffer of the upload; every ReadPort fills its start and only its first byte, the
// answer byte, is evaluated. All zero at program start.
constexpr int kRxBufferSize = 1024;
extern unsigned char rxBuffer[kRxBufferSize];
extern int rxCount;  // count of the latest ReadPort into rxBuffer

// How long the identification sends zero bytes before it gives up, unless the host says otherwise.
constexpr qint64 kIdentifyLimitMs = 50000;

enum class LoaderStage { Level1, Level2 };

// Reads a loader file whole as the upload sends it, and why it cannot be sent (empty when it can):
// only a regular file; LEVEL1.BIN of exactly the 32 bytes the processor's bootstrap loader takes,
// LEVEL2.BIN of 1 byte to 64 KiB (one shorter than 1024 bytes is padded to that length). missing:
// there is no such file.
QString ReadLoaderFile(const QString& path, LoaderStage stage, QByteArray& bytes, bool* missing = nullptr);

class UploadProcedure {
public:
    explicit UploadProcedure(UploadHost& host);
    ~UploadProcedure();  // closes what an interrupted upload left open
    UploadProcedure(const UploadProcedure&) = delete;
    UploadProcedure& operator=(const UploadProcedure&) = delete;

    int model = 1;            // 1 to 4, set before the window opens
    QString hexFilePath;      // chosen with Choose HexFile
    bool cancelRequested = false;
    // Set by hosts other than the window: how long to wait for the identification, and a folder
    // that holds LEVEL1.BIN and LEVEL2.BIN instead of the model's.
    qint64 identifyLimitMs = kIdentifyLimitMs;
    QString loaderDirectory;
    // How often a record answered with the checksum error is sent again: the loader found the
    // record garbled on the line and programmed none of it. Never after a time-out or any other
    // answer, since the flash may then hold part of the record. 0 (the window): a single try.
    int recordRetries = 0;

    void RunUpload();
    int PrepareUpload();
    int IdentifyDevice();
    int SendLevel1();
    int SendLevel2();
    int WaitForErase();
    int SendHexFile();
    void EndUpload();
    void OnCancel();  // the window's Cancel: only sets cancelRequested; the window closes itself

    // Directory of a model's loader files below baseDirectory, from the customer file.
    static QString ModelDirectory(int model);
    // Caption of a model's button, from the customer file; empty when the model is not offered.
    static QString ModelCaption(int model);
    static constexpr int kModelCount = 4;
    // The folder and caption of a model when the customer file has none.
    static QString DefaultModelDirectory(int model);
    static QString DefaultModelCaption(int model);
    // Full paths of the loader files of the model.
    QString Level1Path() const;
    QString Level2Path() const;

private:
    bool OpenInput(std::unique_ptr<QFile>& file, const QString& path);
    bool ReadLoader(const QString& path, LoaderStage stage, QByteArray& bytes);
    int SendFile(const QByteArray& bytes);
    QString LoaderPath(const char* name) const;
    void Report(UploadEnd end, UploadStep step, const QString& file = QString(), int line = 0,
                int answer = -1);
    void WaitForAnswer(unsigned char answer, qint64 deadline);
    QString ReceivedText() const;
    void StepOverLine(qint64 fileBytes);

    UploadHost& host_;
    QByteArray level1Bytes_;  // LEVEL1.BIN and LEVEL2.BIN, read whole before the port opens
    QByteArray level2Bytes_;
    std::unique_ptr<QFile> hexFile;
    HexImage hexImage_;  // the records of hexFile, read and checked before the port opens
    bool portOpen_ = false;
};

// Where an upload stopped, in words for a message: "while sending LEVEL1.BIN", "at the record at
// line 12 of app.hex" ("before the record ..." when it stopped before sending it). fileShown
// names the hex file as the operator knows it.
QString WhereUploadStopped(const UploadEnding& ending, const QString& fileShown,
                           bool beforeTheRecord = false);
