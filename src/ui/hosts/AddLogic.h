#pragma once

#include "model/HostModel.h"
#include "registry/Reactive.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

namespace vantle {

// What the host editor shows and edits. Each opening of the editor starts from these values.
class AddState : public QObject {
    Q_OBJECT
public:
    Reactive<QString> editHostId; // "" for a new host
    // The basic-information inputs.
    Reactive<QString> ipController;
    Reactive<QString> portController;
    Reactive<QString> usernameController;
    Reactive<QString> passwordController;
    Reactive<QString> nameController;
    Reactive<QString> orderController;
    Reactive<QString> remarkController;
    Reactive<QString> groupId{QStringLiteral("default")}; // "default": no group
    Reactive<int> connectionType{0}; // 0 password, 1 private key, 2 keyboard-interactive
    Reactive<QString> encoding{QStringLiteral("utf-8")};
    Reactive<QString> certificateId; // "" for none
    std::optional<QDateTime> lastConnection;
};

// The host editor's controller: loads the edited host, checks and saves the inputs.
class AddLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int kBasicTab = 0;
    static constexpr int kTermTab = 1;
    static constexpr int kGroupTab = 3;
    static constexpr int kCertificateTab = 4;

    enum class SaveStatus { Saved, Invalid, BadPort, StoreFailed };
    struct SaveOutcome {
        SaveStatus status = SaveStatus::Invalid;
        QString hostId;
        QString message; // for BadPort, the text shown under the port field
    };

    static const QString kBadPortMessage;

    explicit AddLogic(QObject *parent = nullptr);
    AddState &state() { return *m_state; }

    Reactive<int> tabIndex{kBasicTab};
    void changeTab(int index) { tabIndex.set(index); }

    // Fills the inputs from the host editHostId names; an unknown id leaves them as they are.
    void load();
    // Checks the inputs, stores the host (added or updated) and, when asked, opens it in a
    // terminal. Validation problems are shown as toasts, except a bad port, which the outcome
    // carries for the field.
    SaveOutcome save(bool connect);

    // The port text as a port: empty is 22; anything but a decimal number from 1 to 65535 is
    // refused.
    static std::optional<qint64> parsePort(const QString &text);

private:
    AddState *m_state;
};

} // namespace vantle
