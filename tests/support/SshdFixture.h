#pragma once

// A private OpenSSH server for the SSH tests: its own configuration, generated host key and
// authorized_keys in a temporary folder, listening on a free port of 127.0.0.1 (and ::1 when
// the machine has it), started as "/usr/sbin/sshd -D" and stopped by its process id. The
// server runs in a process group of its own and is killed by the kernel when the test program
// ends, however it ends (a crash, a time-out's SIGKILL), so that no server outlives its run.
//
// It logs in the test user kUser, created once on the machine if absent (the tests run as
// root): "useradd -m" and a password set by "chpasswd", under a lock file so that parallel
// test programs do not race. Debian's sshd also needs its privilege separation folder
// /run/sshd, made when missing.
//
// With Options::server Dropbear it starts Dropbear instead ("dropbear -F -E", its own ed25519
// host key), the small server of many routers and devices, the same way and for the same user:
// password login only (Dropbear reads authorized_keys only from the user's home, which tests
// leave alone), SFTP through the machine's sftp-server; usePam, extraConfig and sftp do not
// apply to it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QProcess;
class QTemporaryDir;

namespace vantle::test {

class SshdFixture {
public:
    static constexpr const char *kUser = "vantletest";
    static constexpr const char *kPassword = "Vantle-Test-Password-7";
    static constexpr const char *kKeyPassphrase = "vantle key phrase";

    enum class Server { OpenSsh, Dropbear };
    static const char *serverName(Server server);

    struct Options {
        // Keyboard-interactive through PAM, as on most servers ("Password: " prompts).
        bool usePam = false;
        // Extra sshd_config lines, e.g. "AuthenticationMethods publickey". They come before
        // the fixture's own lines, and sshd keeps the first value it reads, so they win
        // ("MaxSessions 10", "PasswordAuthentication no", "Subsystem sftp /some/script").
        QStringList extraConfig{};
        // Whether the server has the "sftp" subsystem (internal-sftp) unless extraConfig names
        // one; false: a server without SFTP.
        bool sftp = true;
        Server server = Server::OpenSsh;
    };

    SshdFixture();
    explicit SshdFixture(Options options);
    ~SshdFixture();
    SshdFixture(const SshdFixture &) = delete;
    SshdFixture &operator=(const SshdFixture &) = delete;

    // Makes the user, keys and configuration and starts the server; false with a message
    // when something is missing.
    bool start(QString *error);
    // Stops the server and every connection it serves (its process group), by its id.
    void stop();
    // Ends the server and its connections at once, as a crash would.
    void kill();
    // Freezes the server and its connections (SIGSTOP), as a host that stops answering; and
    // lets them go on (SIGCONT).
    void freeze();
    void thaw();
    bool isRunning() const;

    Server server() const { return m_options.server; }
    // What the server wrote to its log so far (Dropbear: every line; OpenSSH: errors).
    QString log() const;
    quint16 port() const { return m_port; }
    bool hasIpv6() const { return m_ipv6; }
    // The server's host key: its "ssh-ed25519 AAAA..." line and its SHA-256 fingerprint.
    QString hostKeyLine() const { return m_hostKeyLine; }
    QString hostKeyFingerprint() const;
    // The user's ed25519 key in OpenSSH text form, protected by kKeyPassphrase; its public
    // half is in the server's authorized_keys (OpenSSH only: empty for Dropbear).
    QString clientPrivateKey() const { return m_clientKey; }
    QString folder() const;

    // Runs ssh-keygen to make a key of that type into folder; gives the private key text.
    // Makes an ed25519 key without a pass phrase in folder, for OpenSSH's own programs in
    // batch mode, and lets the test user log in with it; gives the private key's path.
    QString addPlainKey(const QString &folder) const;
    // Options for OpenSSH's ssh and scp with such a key: no host-key prompt, nothing remembered,
    // no password prompt. The port option (-p or -P) and the destination are the caller's.
    static QStringList openSshOptions(const QString &plainKey);
    static QString generateKey(const QString &folder, const QString &name, const QString &type,
                               const QString &passphrase, bool pemFormat = false);
    // SHA256:... of an OpenSSH public key line.
    static QString fingerprintOf(const QString &publicKeyLine);

private:
    bool ensureUser(QString *error);
    bool writeSshdConfig(QString *error);
    bool makeDropbearKey(QString *error);
    bool launch(QString *error);
    void signalAll(int signal);

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    quint16 m_port = 0;
    bool m_ipv6 = false;
    QString m_hostKeyLine;
    QString m_clientKey;
};

// A real ssh-agent of the test's own: "ssh-agent -D -a SOCKET" in a temporary folder, killed
// with the test program as the server is, and stopped by its process id. Keys go in with
// ssh-add.
class SshAgentFixture {
public:
    SshAgentFixture();
    ~SshAgentFixture();
    SshAgentFixture(const SshAgentFixture &) = delete;
    SshAgentFixture &operator=(const SshAgentFixture &) = delete;

    bool start(QString *error);
    // Adds a private key file without a pass phrase.
    bool add(const QString &keyPath, QString *error) const;
    QString socketPath() const;
    QString folder() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
};

} // namespace vantle::test
