#include "TermModel.h"

#include "PortForwards.h"
#include "logic/ForwardServiceLogic.h"

#include "ServerMonitor.h"
#include "UserSshConfig.h"
#include "SessionDialogs.h"
#include "SshKey.h"
#include "ZmodemHandlers.h"
#include "ZmodemMux.h"
#include "logic/CertificateServiceLogic.h"
#include "registry/Registry.h"
#include "util/ErrorLog.h"
#include "util/HeapTrim.h"
#include "util/Notifier.h"
#include "util/TermCharset.h"
#include "util/TermEncodings.h"

#include <QDir>
#include <QLoggingCategory>

namespace vantle {

Q_LOGGING_CATEGORY(lcSession, "vantle.session")

namespace {

// Stand-ins set by tests and benchmarks; empty: the dialogs, owned by the asking session.
TermModel::PromptAsker &promptAsker() {
    static TermModel::PromptAsker asker;
    return asker;
}

TermModel::HostKeyAsker &hostKeyAsker() {
    static TermModel::HostKeyAsker asker;
    return asker;
}

// The prompts of one request, put to the user one by one; nothing once one is cancelled or the
// session is gone, which ends the login.
QCoro::Task<std::optional<QStringList>> answerPrompts(QPointer<TermModel> self, HostModelPtr host,
                                                      ssh::KeyboardInteractiveRequest request) {
    QStringList answers;
    for (const ssh::KeyboardInteractivePrompt &prompt : request.prompts) {
        const TermModel::PromptAsker asker = promptAsker();
        const QString text = prompt.text;
        const QPointer<QObject> owner(self.data());
        // The refusal is told with the first prompt of the request.
        const bool refused = request.refused && answers.isEmpty();
        std::optional<QString> answer;
        if (asker)
            answer = co_await asker(text, refused);
        else
            answer = co_await askKeyboardInteractivePrompt(text, owner, refused);
        if (!answer || !self)
            co_return std::nullopt;
        host->password = *answer; // kept in memory; saved with the record's next write
        answers << *answer;
    }
    co_return std::optional<QStringList>(std::move(answers));
}

// The password the server asks for when the saved one is missing or refused; nothing when the
// dialog is cancelled or the session is gone.
QCoro::Task<std::optional<QString>> askPassword(QPointer<TermModel> self, HostModelPtr host,
                                                QString prompt, bool refused) {
    if (!self)
        co_return std::nullopt;
    const QPointer<QObject> owner(self.data());
    std::optional<QString> answer;
    if (const TermModel::PromptAsker asker = promptAsker())
        answer = co_await asker(prompt, refused);
    else
        answer = co_await askKeyboardInteractivePrompt(prompt, owner, refused);
    if (!answer || !self)
        co_return std::nullopt;
    host->password = *answer; // as for keyboard-interactive: kept in memory
    co_return answer;
}

QCoro::Task<ssh::HostKeyDecision> decideHostKey(QPointer<TermModel> self, ssh::UnknownHostKey key) {
    if (!self)
        co_return ssh::HostKeyDecision::Refuse;
    if (const TermModel::HostKeyAsker asker = hostKeyAsker()) {
        const ssh::HostKeyDecision decided = co_await asker(key);
        co_return decided;
    }
    const QPointer<QObject> owner(self.data());
    const ssh::HostKeyDecision decided = co_await askUnknownHostKey(key, owner);
    co_return decided;
}

} // namespace

void TermModel::setPromptAsker(PromptAsker asker) {
    promptAsker() = std::move(asker);
}

void TermModel::setHostKeyAsker(HostKeyAsker asker) {
    hostKeyAsker() = std::move(asker);
}

TermModel::TermModel(std::unique_ptr<Terminal> terminal, HostModelPtr host, QString key,
                     QObject *parent)
    : QObject(parent)
    , key(std::move(key))
    , m_terminal(std::move(terminal))
    , m_controller(new TerminalController(m_terminal.get(), this))
    , m_feeder(std::make_unique<TermFeeder>(m_terminal.get()))
    , m_host(std::move(host))
    , m_monitor(new ServerMonitor(this))
    , m_forwards(new PortForwards(this)) {}

TermModel::~TermModel() {
    m_terminal->setOutputHook(nullptr);
    m_terminal->setOutputBacklogHook(nullptr);
    m_terminal->setResizeHook(nullptr);
    close();
    m_zmodem.reset();
}

void TermModel::close() {
    m_monitor->stop();
    // Listeners go with the connection, so that the next one can listen on the same ports.
    m_forwards->stopAll();
    if (m_client) {
        m_client->close();
        m_client->deleteLater();
    }
    if (m_session)
        m_session->close();
    m_client = nullptr;
    m_session = nullptr;
    m_sftp = nullptr;
    m_sftpError.clear();
}

QCoro::Task<ssh::SftpClient *> TermModel::ensureSftp() {
    if (m_sftp && !m_sftp->isClosed())
        co_return m_sftp.data();
    // Never opened (no "sftp" subsystem, or not yet): nothing to open again.
    if (!m_sftp || !m_client || m_client->isClosed() || m_sftpReopening)
        co_return nullptr;
    QPointer<TermModel> self(this);
    QPointer<ssh::SshClient> client = m_client;
    const int generation = m_generation;
    m_sftpReopening = true;
    qCInfo(lcSession) << "the SFTP channel has ended; opening a new one";
    const Result<ssh::SftpClient *> opened = co_await client->openSftp();
    if (!self)
        co_return nullptr;
    m_sftpReopening = false;
    if (generation != m_generation || client != m_client)
        co_return nullptr;
    if (!opened.ok()) {
        m_sftpError = QStringLiteral("SFTP is not available on this server: ") + opened.error();
        co_return nullptr;
    }
    delete m_sftp.data();
    m_sftp = opened.value();
    m_sftpError.clear();
    emit sftpChanged();
    co_return m_sftp.data();
}

QCoro::Task<QPointer<ssh::SftpClient>> TermModel::sftpOf(QPointer<TermModel> session) {
    if (!session)
        co_return QPointer<ssh::SftpClient>();
    ssh::SftpClient *engine = co_await session->ensureSftp();
    co_return QPointer<ssh::SftpClient>(engine);
}

void TermModel::startInfoTimer() {
    m_monitor->start();
    startForwards();
}

void TermModel::startForwards() {
    const QList<ForwardModelPtr> rules =
        Registry::instance().putNew<ForwardServiceLogic>().getForwardsByHostUUID(m_host->id);
    qCInfo(lcSession) << "forward rules of this host:" << rules.size();
    for (const ForwardModelPtr &rule : rules) {
        [](QPointer<TermModel> self, ForwardModelPtr rule) -> QCoro::Task<void> {
            if (!self)
                co_return;
            const Result<void> started = co_await self->startForward(rule);
            if (!started.ok())
                reportBackgroundError(QStringLiteral("The forward %1:%2 did not start: %3")
                                          .arg(rule->localIP, rule->localPort, started.error()));
        }(this, rule);
    }
}

QCoro::Task<Result<void>> TermModel::startForward(ForwardModelPtr rule) {
    QPointer<PortForwards> forwards = m_forwards;
    QPointer<ssh::SshClient> client = m_client;
    if (status.value() != Connected)
        client = nullptr;
    const Result<void> started = co_await forwards->startForward(rule, client);
    co_return started;
}

void TermModel::fail(const QString &prefix, const QString &message, int generation) {
    if (generation != m_generation)
        return;
    m_feeder->write(prefix + message);
    m_failureLineOpen = true;
    status.set(Disconnected);
}

QCoro::Task<void> TermModel::reConnect(std::function<void()> dataWritten) {
    const int generation = ++m_generation;
    QPointer<TermModel> self(this);
    // A session that is connected again drops its earlier connection first.
    m_terminal->setOutputHook(nullptr);
    m_terminal->setOutputBacklogHook(nullptr);
    m_terminal->setResizeHook(nullptr);
    close();

    // The last failure's line ends before the next attempt's first line.
    m_feeder->write(std::exchange(m_failureLineOpen, false) ? QStringLiteral("\r\nConnecting...\r\n")
                                                            : QStringLiteral("Connecting...\r\n"));

    // The private key, if the host names one that exists.
    QList<ssh::SshIdentity> identities;
    if (m_host->certificateId && !m_host->certificateId->isEmpty()) {
        const CertificateModelPtr certificate =
            Registry::instance().putNew<CertificateServiceLogic>().getCertificateById(
                *m_host->certificateId);
        if (certificate) {
            QString keyText = certificate->privateKey.trimmed();
            keyText.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            std::optional<QString> passphrase;
            if (certificate->privateKeyPassword)
                passphrase = certificate->privateKeyPassword->trimmed();
            Result<QList<ssh::SshIdentity>> decoded = ssh::decodePrivateKey(keyText, passphrase);
            if (!decoded.ok()) {
                fail(QStringLiteral("Connection Failed: "), decoded.error(), generation);
                co_return;
            }
            identities = decoded.value();
        }
    }
    status.set(Connecting);

    ssh::SshClientConfig config;
    config.host = m_host->ipAddress;
    config.port = quint16(std::clamp<qint64>(m_host->port, 1, 65535));
    config.username = m_host->username;
    config.identities = identities;
    // The user's agent and ~/.ssh/config, as their own ssh uses them.
    config.agentSocket = qEnvironmentVariable("SSH_AUTH_SOCK");
    applyUserSshConfig(config, m_host->ipAddress);
    const HostModelPtr host = m_host;
    config.passwordProvider = [host]() -> std::optional<QString> { return host->password; };
    config.keyboardInteractive = [self, host](ssh::KeyboardInteractiveRequest request) {
        return answerPrompts(self, host, std::move(request));
    };
    config.hostKeyVerifier = [self](ssh::UnknownHostKey key) {
        return decideHostKey(self, std::move(key));
    };
    config.passwordPrompter = [self, host](QString prompt, bool refused) {
        return askPassword(self, host, std::move(prompt), refused);
    };

    auto *client = new ssh::SshClient(config, this);
    m_client = client;
    // The user chose to remember the key: that it could not be kept is theirs to know, or the
    // next connection would ask again without a word why.
    connect(client, &ssh::SshClient::hostKeyNotRemembered, this,
            [](const QString &file, const QString &why) {
                showToastFlat(
                    QStringLiteral("保存失败"),
                    QStringLiteral("主机密钥未能保存到 %1：%2。本次连接继续，下次连接时将再次询问")
                        .arg(QDir::toNativeSeparators(file), why),
                    QStringLiteral("error"), 6000);
            });
    const Result<void> connected = co_await client->connectToHost();
    if (!self || generation != m_generation)
        co_return;
    if (!connected.ok()) {
        fail(QStringLiteral("Connection Failed: "), connected.error(), generation);
        co_return;
    }
    m_feeder->write(QStringLiteral("Connected,Authenticating...\r\n"));
    const Result<void> authenticated = co_await client->authenticate();
    if (!self || generation != m_generation)
        co_return;
    if (!authenticated.ok()) {
        const bool refused =
            authenticated.error().contains(QLatin1String("All authentication methods failed")) ||
            authenticated.error().contains(QLatin1String("The login was cancelled"));
        fail(refused ? QStringLiteral("Authentication Failed: ")
                     : QStringLiteral("Connection Failed: "),
             authenticated.error(), generation);
        co_return;
    }
    const Result<ssh::SshShell *> shell =
        co_await client->openShell(m_terminal->columns(), m_terminal->rows());
    if (!self || generation != m_generation)
        co_return;
    if (!shell.ok()) {
        fail(QStringLiteral("Connection Failed: "), shell.error(), generation);
        co_return;
    }
    m_session = shell.value();
    m_feeder->flush(); // what came before is parsed before the screen is cleared
    m_terminal->clear();
    m_terminal->setCursor(0, 0);
    wire(std::move(dataWritten));
    status.set(Connected);
    trimHeapSoon();
    // The monitor runs in UTF-8 sessions: its probes print UTF-8.
    if (TermCharset::charsetName(m_host->encoding) == QLatin1String("UTF-8"))
        startInfoTimer();

    // SFTP after the terminal is up: a server without it, or a slow one, costs only the SFTP
    // features, which tell why when used (sftpError).
    const Result<ssh::SftpClient *> sftp = co_await client->openSftp();
    if (!self || generation != m_generation)
        co_return;
    if (!sftp.ok()) {
        m_sftpError = QStringLiteral("SFTP is not available on this server: ") + sftp.error();
        qCInfo(lcSession) << m_sftpError;
        emit sftpChanged();
        co_return;
    }
    m_sftp = sftp.value();
    emit sftpChanged();
}

void TermModel::wire(std::function<void()> dataWritten) {
    ssh::SshShell *shell = m_session;
    // Whatever the character set, the terminal's own answers go out through this shell: a
    // server that leaves them unread gets no more of them.
    m_terminal->setOutputBacklogHook([shell = QPointer<ssh::SshShell>(shell)] {
        return shell ? shell->bytesToWrite() : qint64(0);
    });
    m_terminal->setResizeHook(
        [shell = QPointer<ssh::SshShell>(shell)](int c, int r, int pw, int ph) {
            if (shell)
                shell->windowChange(c, r, pw, ph);
        });
    // The view may have laid the terminal out while the shell was being opened.
    shell->windowChange(m_terminal->columns(), m_terminal->rows());
    const int generation = m_generation;
    // Output parsed after the last chunk came (a backlog) is news too.
    // While the terminal is behind, the shell's reading waits, so a flood costs bounded memory.
    connect(m_feeder.get(), &TermFeeder::queuedBytesChanged, shell,
            [dataWritten, shell](qint64 queued) {
                shell->setConsumerBacklog(queued);
                if (queued == 0 && dataWritten)
                    dataWritten();
            });
    connect(shell, &ssh::SshChannel::closed, this,
            [this, generation] { onShellClosed(generation); });
    if (m_client)
        connect(m_client, &ssh::SshClient::closedChanged, this,
                [this, generation] { onShellClosed(generation); });

    const qsizetype index = encodings().indexOf(m_host->encoding);
    if (index == 0) {
        // UTF-8: the bytes go to the terminal, whose parser keeps a character split across
        // chunks until it is complete, through the ZMODEM multiplexer, which takes both streams
        // over while a transfer runs.
        m_charset.reset();
        const QPointer<ssh::SshShell> channel(shell);
        const QPointer<TermModel> self(this);
        // Whether the transfer's last line is still open ("Received NAME" has no line end): the
        // shell's prompt then starts on a line of its own.
        auto lineOpen = std::make_shared<bool>(false);
        ZmodemTextWriter writeText = [self, lineOpen](const QString &text) {
            if (!self || text.isEmpty())
                return;
            *lineOpen = !text.endsWith(QLatin1Char('\n'));
            self->m_feeder->write(text);
        };
        ZmodemMux::Io io;
        io.toTerminal = [this](std::string_view bytes) { m_feeder->writeBytes(bytes); };
        io.writeText = writeText;
        io.toShell = [channel](const QByteArray &bytes) {
            if (channel)
                channel->write(bytes);
        };
        io.shellPending = [channel] { return channel ? channel->bytesToWrite() : qint64(0); };
        ZmodemHandlers handlers;
        handlers.onOffer = zmodemReceiveHandler(writeText);
        handlers.onRequest = zmodemSendHandler(writeText);
        m_zmodem = std::make_unique<ZmodemMux>(std::move(io), std::move(handlers));
        ZmodemMux *mux = m_zmodem.get();
        connect(shell, &ssh::SshChannel::dataReceived, mux,
                [mux, dataWritten](const QByteArray &data) {
                    mux->receive(data);
                    if (dataWritten)
                        dataWritten();
                });
        connect(shell, &ssh::SshChannel::bytesWritten, mux, &ZmodemMux::outputDrained);
        connect(shell, &ssh::SshChannel::closed, mux, &ZmodemMux::shellClosed);
        connect(mux, &ZmodemMux::transferEnded, this, [lineOpen, writeText] {
            if (*lineOpen)
                writeText(QStringLiteral("\r\n"));
        });
        m_terminal->setOutputHook([mux = QPointer<ZmodemMux>(mux)](const QString &text) {
            if (mux)
                mux->keyboard(text);
        });
        return;
    }
    m_zmodem.reset();
    m_charset = TermCharset::forLabel(m_host->encoding);
    auto decoded = [this, dataWritten](const QByteArray &data) {
        const QString text = m_charset->decode(data);
        if (!text.isEmpty())
            m_feeder->write(text);
        if (dataWritten)
            dataWritten();
    };
    connect(shell, &ssh::SshChannel::dataReceived, this, decoded);
    connect(shell, &ssh::SshChannel::errorDataReceived, this, decoded);
    m_terminal->setOutputHook([this, shell = QPointer<ssh::SshShell>(shell)](const QString &text) {
        if (shell && m_charset)
            shell->write(m_charset->encode(text));
    });
}

void TermModel::onShellClosed(int generation) {
    // A session whose shell or connection has ended is disconnected, whatever its character
    // set: Enter and the reconnect button then connect it again.
    if (generation != m_generation || status.value() == Disconnected)
        return;
    status.set(Disconnected);
    m_forwards->stopAll();
    emit connectionLost();
}

QCoro::Task<bool> TermModel::checkServerPathExist(const QString &path) {
    QPointer<ssh::SshClient> client = m_client;
    if (!client)
        co_return false;
    const Result<ssh::SshExecResult> result = co_await client->run(
        QStringLiteral("if [ -d %1 ]; then echo 0; else echo 1; fi").arg(shellQuote(path)));
    co_return result.ok() && QString::fromUtf8(result.value().output).trimmed() == "0";
}

} // namespace vantle
