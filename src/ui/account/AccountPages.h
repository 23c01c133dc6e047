#pragma once

// Room ui/account: includes only the rooms below it (ai, common, i18n, market, session, settings,
// term, theme); none of them includes it.

// The account screens: the login page with the service's address, the registration, password
// reset and e-mail change pages that open on top of it, the e-mail code buttons with their
// countdowns, and the account card with signing out.

#include "registry/Registry.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace vantle {

class NewDialog;

class LoginState : public QObject {
    Q_OBJECT
};

// Registered when the login page is made; it has no operations.
class LoginLogic : public Controller {
    Q_OBJECT
public:
    LoginLogic() : m_state(&Registry::instance().putNew<LoginState>()) {}
    LoginState &state() const { return *m_state; }

private:
    LoginState *m_state;
};

// A filled entry with the message that appears under it when the form is submitted wrong.
class AccountField : public QWidget {
    Q_OBJECT
public:
    AccountField(const QString &placeholder, bool hidden, QWidget *parent);
    QLineEdit *edit() const { return m_edit; }
    QString text() const;
    void setMessage(const QString &message);
    QString message() const;

private:
    QLineEdit *m_edit;
    QLabel *m_message;
};

// "获取验证码": asks the service to mail a code to the address its field holds, then counts down
// before it may ask again (120 s the first time on a page, 60 s after that).
class EmailCodeButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kFirstWait = 120;
    static constexpr int kLaterWait = 60;

    EmailCodeButton(AccountField *email, QWidget *parent);

    void request();
    // One second of the countdown; the button's timer calls it.
    void tick();
    int countdown() const { return m_countdown; }
    bool requested() const { return m_requested; }
    bool counting() const;

    // How long a second of the countdowns lasts; tests make it long and tick by hand.
    static void setSecondLength(std::chrono::milliseconds length);

private:
    void showState();

    AccountField *m_email;
    QTimer *m_timer;
    int m_countdown = kFirstWait;
    bool m_requested = false;
};

// The column every account page shares: 400 wide, centred, the heading "Vantle-Pro" on top.
class AccountForm : public QWidget {
    Q_OBJECT
public:
    explicit AccountForm(QWidget *parent);

    // Empty fields get their messages; true when every one is filled.
    static bool requireFilled(const QList<std::pair<AccountField *, QString>> &fields);
    // The password and its confirmation as the registration and the reset check them.
    static bool checkPasswords(AccountField *password, AccountField *confirm);

Q_SIGNALS:
    // The page's "登录" button: back to the login page.
    void closeRequested();

protected:
    AccountField *addField(const QString &placeholder, bool hidden = false);
    EmailCodeButton *addCodeField(AccountField **field, AccountField *email,
                                  const QString &placeholder);
    QPushButton *addWideButton(const QString &text, const QString &tip);
    QPushButton *addBackButton();

    QVBoxLayout *m_column;
};

class Register : public AccountForm {
    Q_OBJECT
public:
    explicit Register(QWidget *parent = nullptr);
    void submit();

private:
    AccountField *m_name, *m_email, *m_code, *m_password, *m_confirm;
    QPushButton *m_submit;
};

class UpdatePwd : public AccountForm {
    Q_OBJECT
public:
    explicit UpdatePwd(QWidget *parent = nullptr);
    void submit();

private:
    AccountField *m_email, *m_code, *m_password, *m_confirm;
    QPushButton *m_submit;
};

class UpdateEmail : public AccountForm {
    Q_OBJECT
public:
    explicit UpdateEmail(QWidget *parent = nullptr);
    void submit();

private:
    AccountField *m_email, *m_code, *m_newEmail, *m_newCode;
    QPushButton *m_submit;
};

class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(QWidget *parent = nullptr);
    void submit();
    // Opens a page (Register, UpdatePwd, UpdateEmail) on top of the login page.
    void openOnTop(AccountForm *page);
    void openMore();
    AccountForm *pageOnTop() const { return m_onTop; }

private:
    // Stores the address field when it changed; false (with its message) when it is not usable.
    bool commitServerAddress();

    QStackedWidget *m_stack;
    AccountField *m_server, *m_name, *m_password;
    QCheckBox *m_agreement;
    QPushButton *m_submit;
    QPointer<AccountForm> m_onTop;
};

// The account card: the signed-in account's name and e-mail, and "退出登录".
class UserInfo : public QWidget {
    Q_OBJECT
public:
    explicit UserInfo(QWidget *parent = nullptr);
    void signOut();

Q_SIGNALS:
    void done();
};

NewDialog *openUserInfo(QWidget *anchor);

} // namespace vantle
