#pragma once

// The user's OpenSSH client configuration (~/.ssh/config), read as "ssh -G ALIAS" reads it for
// the keywords the program honours: Host sections in order (patterns with * and ?, negated with
// !), the lines before the first Host for every host, Include (globs; relative to ~/.ssh), and
// for each keyword the first value that applies. Match sections are passed over. A keyword the
// program does not honour is ignored, and named once in the log, never an error.

#include <QString>
#include <QStringList>
#include <optional>

namespace vantle {

// What the configuration says of one host; a field is empty or none where it says nothing.
struct SshConfigEntry {
    QString hostName; // HostName, its %h replaced by the alias
    QString user;
    std::optional<int> port;
    QStringList identityFiles; // as written; see SshConfig::expandPath
    std::optional<bool> identitiesOnly;
    QString proxyJump; // "none" stays "none"
    std::optional<int> serverAliveInterval;
    std::optional<int> serverAliveCountMax;
    std::optional<bool> forwardAgent;
    QStringList certificateFiles; // as written
};

// The values the %-tokens of a path stand for.
struct SshConfigTokens {
    QString alias;      // %n: the name the user gave
    QString hostName;   // %h
    int port = 22;      // %p
    QString remoteUser; // %r
    QString localUser;  // %u
    QString home;       // %d, and ~
};

class SshConfig {
public:
    // Reads the file and what it includes; a missing or unreadable file is an empty
    // configuration. Without a path: ~/.ssh/config.
    static SshConfig load(const QString &path = {});
    // The same from text; relative includes are read from sshFolder.
    static SshConfig parse(const QString &text, const QString &sshFolder);

    SshConfigEntry resolve(const QString &alias) const;
    // The names of Host lines without wildcards or negations, in file order, each once: the
    // hosts one can import.
    QStringList concreteHosts() const;
    bool isEmpty() const { return m_lines.isEmpty(); }

    // ~ and the %-tokens of IdentityFile and CertificateFile, as ssh expands them.
    static QString expandPath(const QString &path, const SshConfigTokens &tokens);
    // Whether the name matches an OpenSSH pattern list ("*.example.org,!bastion", or the
    // separate arguments of a Host line).
    static bool matchesPatterns(const QString &name, const QStringList &patterns);

private:
    struct Line {
        QString keyword; // lower case
        QStringList arguments;
        // -1 before the first Host, else the index of its Host line in m_sections; sections
        // of Match lines never apply.
        int section = -1;
    };
    struct Section {
        QStringList patterns;
        bool match = false;
    };
    void read(const QString &text, const QString &sshFolder, int depth, int section);
    void readFile(const QString &path, const QString &sshFolder, int depth, int section);

    QList<Line> m_lines;
    QList<Section> m_sections;
    int m_filesRead = 0;
};

} // namespace vantle
