#pragma once

// The questions a session puts to the user: one keyboard-interactive prompt at a time, an
// unknown server key, and (for ZMODEM) files and folders. Each is a window-modal dialog that a
// click outside does not dismiss, asked through UserQuestion without blocking the event loop.

#include "SshTypes.h"

#include <QDialog>
#include <QPointer>
#include <coroutine>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace vantle {

// The one way a session asks the user something. The dialog is shown window-modal; awaiting
// the question gives the dialog's result code once the user has closed it, or nothing when the
// dialog was closed for them (its owner went away, or the dialog itself was deleted). The dialog
// stays alive while the question does, so its answer can be read after the await; the question
// deletes it with deleteLater when it goes. The resume is queued on a context object the
// question owns, never on the dialog: a dialog's deferred delete cannot drop it, and the asking
// code never runs inside the dialog's own click handler.
//
// Once answered, the keyboard focus goes back where it was (the terminal, typically).
//
// With an owner (the session that asks), a question whose owner is already gone never shows its
// dialog, and one whose owner goes while it is shown closes it unanswered.
class UserQuestion {
public:
    explicit UserQuestion(QDialog *dialog);
    UserQuestion(QDialog *dialog, QPointer<QObject> owner);
    ~UserQuestion();
    UserQuestion(const UserQuestion &) = delete;
    UserQuestion &operator=(const UserQuestion &) = delete;

    QDialog *dialog() const { return m_dialog; }

    struct Answer {
        UserQuestion *question;
        bool await_ready() const noexcept { return question->m_settled; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept {
            question->m_waiter = waiter;
        }
        std::optional<int> await_resume() const { return question->m_result; }
    };
    // co_await question.answer(): the dialog's result code, or nothing.
    Answer answer() { return Answer{this}; }

private:
    void start(QPointer<QObject> owner, bool guarded);
    void settle(std::optional<int> result);

    QPointer<QDialog> m_dialog;
    QPointer<QWidget> m_focus; // where the keyboard was: it goes back there after the answer
    std::unique_ptr<QObject> m_context; // every connection and the resume live on it
    std::coroutine_handle<> m_waiter;
    std::optional<int> m_result;
    bool m_settled = false;
};

// The answer typed for a prompt; nothing when the user cancelled or owner (the session) is gone.
// `refused`: the server refused the password given before, which the dialog tells.
QCoro::Task<std::optional<QString>>
askKeyboardInteractivePrompt(QString prompt, QPointer<QObject> owner, bool refused = false);
// Refuse unless the user accepts; refused too when owner (the session) is gone.
QCoro::Task<ssh::HostKeyDecision> askUnknownHostKey(ssh::UnknownHostKey key,
                                                    QPointer<QObject> owner);
// The window a session's dialogs belong to: the active window, or else the first visible one.
QWidget *dialogParent();
// The look every question dialog shares: its buttons (the primary one filled) and its colours,
// window-modal.
QPushButton *dialogButton(const QString &text, bool primary, QWidget *parent);
void styleDialog(QDialog *dialog);
// A hidden entry with the eye button that shows and hides its text, in one row.
QWidget *passwordRow(const QString &placeholder, QWidget *parent, QLineEdit **field,
                     QToolButton **eye = nullptr);

class PromptDialog : public QDialog {
    Q_OBJECT
public:
    // With `refused`, a line above the field tells that the server refused the password given
    // before (kRefusalText).
    explicit PromptDialog(const QString &prompt, QWidget *parent = nullptr, bool refused = false);
    static const QString kRefusalText;
    QString answer() const;
    QLineEdit *field() const { return m_field; }
    QToolButton *eyeButton() const { return m_eye; }

private:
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
