#pragma once

// One terminal session: a host record, the terminal model with its selection controller, and,
// once connected, the SSH client with its shell and SFTP engine. reConnect() runs the whole
// connection in order, writing its progress into the terminal, and wires the byte streams
// between the shell and the terminal through the host's character set.

#include "SftpClient.h"
#include "SshChannel.h"
#include "SshClient.h"
#include "TermFeeder.h"
#include "Terminal.h"
#include "TerminalController.h"
#include "model/ForwardModel.h"
#include "model/HostModel.h"
#include "probes/MonitorModels.h"
#include "registry/Reactive.h"
#include "files/RemoteFiles.h"
#include "util/ShellQuote.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace vantle {

class PortForwards;
class ServerMonitor;
class TermCharset;
class ZmodemMux;

class TermModel : public QObject {
    Q_OBJECT
public:
    enum Status { Connected = 0, Connecting = 1, Disconnected = 2 };

    TermModel(std::unique_ptr<Terminal> terminal, HostModelPtr host, QString key,
              QObject *parent = nullptr);
    ~TermModel() override;

    const QString key;
    // Whether the host is a saved one whose record may be written (a new tab stamps its last
    // connection, and a typed password goes with it); false for an address from the command
    // line, which nothing may store. A copy of the tab keeps it.
    bool remembered = true;
    Reactive<int> status{Connected};
    Reactive<QString> currentDirectory{QStringLiteral("/")};

    // What the monitor reads from the server (UTF-8 sessions only); the last figures stay after
    // the session ends.
    Reactive<CpuReport> cpuInfo;
    Reactive<TopProcesses> topProcessInfo;
    Reactive<FileSystemData> diskInfo;
    Reactive<MemoryModel> memoryInfo;
    Reactive<NetworkStatModel> networkInfo;
    Reactive<QString> runTime{QStringLiteral("-")};
    // Why some figures cannot be read on this server (no bash); empty when all can.
    Reactive<QString> monitorProblem;

    // The file browser's folder and its listing; they outlive the browser's view.
    Reactive<QList<FileItem>> sftpFiles;
    Reactive<QString> sftpPath{QStringLiteral("/")};

    Terminal *terminal() const { return m_terminal.get(); }
    TerminalController *terminalController() const { return m_controller; }
    // Everything written into the terminal goes through it, in order, parsed in slices.
    TermFeeder *feeder() const { return m_feeder.get(); }
    const HostModelPtr &host() const { return m_host; }
    ssh::SshClient *client() const { return m_client; }
    ssh::SshShell *session() const { return m_session; }
    // Opened after the shell; null while it starts or when the server offers none.
    ssh::SftpClient *sftp() const { return m_sftp; }
    // Why sftp() is null once its start has failed (no "sftp" subsystem, no answer in time),
    // for the SFTP features to show when used; empty otherwise.
    QString sftpError() const { return m_sftpError; }
    // The SFTP engine to use now. When the last one has ended while the connection lives (its
    // server stopped answering it, say), a new one is opened first. Null when there is none,
    // or while another call is opening it.
    QCoro::Task<ssh::SftpClient *> ensureSftp();
    // The same for a session that may go meanwhile: null without one.
    static QCoro::Task<QPointer<ssh::SftpClient>> sftpOf(QPointer<TermModel> session);
    // The ZMODEM multiplexer of a UTF-8 session once wired; null otherwise.
    ZmodemMux *zmodem() const { return m_zmodem.get(); }
    ServerMonitor *monitor() const { return m_monitor; }

    // Starts the monitor's probes and its one-second tick for the current connection, and the
    // host's port forwards.
    void startInfoTimer();
    // Starts every forward rule of the host, each on its own.
    void startForwards();
    // Starts one rule on this connection: whether it listens (or the server accepted it), with
    // the reason when not. Rules run until the connection ends.
    QCoro::Task<Result<void>> startForward(ForwardModelPtr rule);
    PortForwards *forwards() const { return m_forwards; }

    // Connects (again): progress lines, key decoding, connection, authentication (asking for
    // the password when the saved one is missing or refused), shell, clearing the screen, the
    // wiring, and then SFTP, whose failure leaves the terminal working. dataWritten is called
    // once per chunk of output.
    // Failures end in the terminal ("Connection Failed: ...", "Authentication Failed: ...")
    // with status 2; nothing is thrown.
    QCoro::Task<void> reConnect(std::function<void()> dataWritten);
    // Whether the path names an existing directory on the server (a separate remote command).
    QCoro::Task<bool> checkServerPathExist(const QString &path);
    // Closes the client, then the shell; errors are swallowed.
    void close();

    // The host-key question and the keyboard-interactive prompts; the dialogs by default (an
    // empty asker). A prompt's answer is nothing when the user cancelled; `refused`: the server
    // refused the password given before.
    using PromptAsker =
        std::function<QCoro::Task<std::optional<QString>>(QString prompt, bool refused)>;
    using HostKeyAsker = std::function<QCoro::Task<ssh::HostKeyDecision>(ssh::UnknownHostKey)>;
    static void setPromptAsker(PromptAsker asker);
    static void setHostKeyAsker(HostKeyAsker asker);

signals:
    // The shell or the connection ended after the session was up.
    void connectionLost();
    // sftp() or sftpError() changed: the engine started, failed to start, or went with the
    // connection.
    void sftpChanged();
    // The server's files changed (a transfer finished): a shown listing should be read again.
    void sftpListingStale();

private:
    void fail(const QString &prefix, const QString &message, int generation);
    void wire(std::function<void()> dataWritten);
    void onShellClosed(int generation);

    std::unique_ptr<Terminal> m_terminal;
    TerminalController *m_controller;
    std::unique_ptr<TermFeeder> m_feeder; // after the terminal: ends first, flushing into it
    HostModelPtr m_host;
    QPointer<ssh::SshClient> m_client;
    QPointer<ssh::SshShell> m_session;
    QPointer<ssh::SftpClient> m_sftp;
    QString m_sftpError;
    bool m_sftpReopening = false;
    std::unique_ptr<TermCharset> m_charset;
    // Between the shell and the terminal in UTF-8 sessions: ZMODEM transfers.
    std::unique_ptr<ZmodemMux> m_zmodem;
    ServerMonitor *m_monitor;
    PortForwards *m_forwards;
    // A failure line was written without its line end (the cursor stays after it).
    bool m_failureLineOpen = false;
    int m_generation = 0; // bumped by every reConnect; an older one's late results are dropped
};

using TermModelPtr = QPointer<TermModel>;

} // namespace vantle
