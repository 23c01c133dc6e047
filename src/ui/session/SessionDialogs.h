#pragma once

// The questions a connecting session puts to the user: one keyboard-interactive prompt at a
// time, and an unknown server key. Both are window-modal dialogs that a click outside does not
// dismiss, awaited without blocking the event loop.

#include "SshTypes.h"

#include <QDialog>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QToolButton;

namespace vantle {

// The answer typed for a prompt; "" when the dialog was cancelled.
QCoro::Task<QString> askKeyboardInteractivePrompt(const QString &prompt);
QCoro::Task<ssh::HostKeyDecision> askUnknownHostKey(const ssh::UnknownHostKey &key);

class PromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit PromptDialog(const QString &prompt, QWidget *parent = nullptr);
    QString answer() const;
    QLineEdit *field() const { return m_field; }
    QToolButton *eyeButton() const { return m_eye; }

private:
    void updateEye();
    QLineEdit *m_field;
    QToolButton *m_eye;
};

class HostKeyDialog : public QDialog {
    Q_OBJECT
public:
    explicit HostKeyDialog(const ssh::UnknownHostKey &key, QWidget *parent = nullptr);
    ssh::HostKeyDecision decision() const { return m_decision; }

private:
    ssh::HostKeyDecision m_decision = ssh::HostKeyDecision::Refuse;
};

} // namespace vantle
