#pragma once

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vantle {

class AddLogic;

// The host editor's basic information: group, name and order, address and port, the
// verification method with its password or private key, the login user and the remark.
class HostInfoPage : public QWidget {
    Q_OBJECT
public:
    HostInfoPage(AddLogic &logic, QWidget *parent = nullptr);

    QComboBox *groupBox() const { return m_group; }
    QComboBox *certificateBox() const { return m_certificate; }
    QLineEdit *portEdit() const { return m_port; }
    QLabel *portError() const { return m_portError; }
    QButtonGroup *typeChips() const { return m_chips; }
    QWidget *passwordRow() const { return m_passwordRow; }
    QWidget *certificateRow() const { return m_certificateRow; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *saveAndConnectButton() const { return m_saveConnect; }

Q_SIGNALS:
    // The host is stored; the editor closes.
    void saved();

private:
    void reloadGroups();
    void reloadCertificates();
    void showType(int type);
    void showPortError(const QString &message);
    void restyleChips();
    void save(bool connect);

    AddLogic &m_logic;
    QComboBox *m_group;
    QComboBox *m_certificate;
    QLineEdit *m_port;
    QLabel *m_portError;
    QButtonGroup *m_chips;
    QWidget *m_passwordRow;
    QWidget *m_certificateRow;
    QPushButton *m_save;
    QPushButton *m_saveConnect;
};

// The host editor's terminal settings: the character set of the terminal.
class HostTermPage : public QWidget {
    Q_OBJECT
public:
    HostTermPage(AddLogic &logic, QWidget *parent = nullptr);
    QComboBox *encodingBox() const { return m_encoding; }

private:
    QComboBox *m_encoding;
};

} // namespace vantle
