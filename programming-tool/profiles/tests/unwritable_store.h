#pragma once
// A settings store that cannot be written, in one of the ways a machine offers: its folder is
// read-only, settings.ini is a folder, or settings.ini is a link to nowhere. Used by the store,
// profile and main-window tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <optional>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

enum class Unwritable { ReadOnlyFolder, StoreIsAFolder, DanglingLink };

struct UnwritableCase {
    const char* name;
    Unwritable how;
    const char* reason;  // part of the reason a failed write gives
};

inline const UnwritableCase kUnwritableCases[] = {
    {"read_only_folder", Unwritable::ReadOnlyFolder, "cannot be made: permission denied"},
    {"settings_ini_is_a_folder", Unwritable::StoreIsAFolder, "it cannot be read: "},
    {"dangling_link", Unwritable::DanglingLink, "it cannot be replaced: "},
};

// Root passes over file permissions. While this lives, the calling thread gives up the
// capabilities that allow that, so that a read-only folder is read-only for the test as well.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (lowered_)
            syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

// Makes the store at storePath unwritable, holding `content` when it is given (the read-only
// folder only), and writable again when it ends, so that the temporary folder can go.
class UnwritableStore {
public:
    UnwritableStore(Unwritable how, const QString& storePath, const QByteArray& content = {})
        : folder_(QFileInfo(storePath).absolutePath())
    {
        QDir().mkpath(folder_);
        switch (how) {
        case Unwritable::ReadOnlyFolder:
            if (!content.isEmpty()) {
                QFile file(storePath);
                ok_ = file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
                file.close();
            }
            ok_ = (content.isEmpty() || ok_)
                  && QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            guard_.emplace();
            break;
        case Unwritable::StoreIsAFolder:
            ok_ = QDir().mkpath(storePath);
            break;
        case Unwritable::DanglingLink:
            ok_ = QFile::link(folder_ + QStringLiteral("/no-such-folder/settings.ini"), storePath);
            break;
        }
    }
    ~UnwritableStore()
    {
        guard_.reset();
        QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner);
    }
    bool Ok() const { return ok_; }

private:
    QString folder_;
    std::optional<WithoutPermissionOverride> guard_;
    bool ok_ = false;
};
