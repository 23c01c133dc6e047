/*
 * Parses an OpenSSH client configuration into a flat list of honoured keyword lines, each tagged
 * with the Host or Match section it falls under, and answers per-alias questions from that list.
 * load and parse start the reading; read splits each line into words, opens sections, follows
 * Include globs through readFile, and logs unhonoured keywords once. resolve later walks the lines
 * in order, tests each section against the alias at most once, and keeps the first value per
 * keyword. m_filesRead is shared by every nested read of one configuration, so its limit covers
 * the whole Include tree.
 */
#include "SshConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>

// The info and warning messages below go to this category.
Q_LOGGING_CATEGORY(lcSshConfig, "vantle.sshconfig")

namespace vantle {

namespace {

// Deeper than any real set-up; it stops an Include that includes itself.
constexpr int kMaxIncludeDepth = 16;
// A file larger than this is skipped whole, with a warning, instead of being read.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
// Every readFile call counts against this limit, including calls for files that then fail to open.
constexpr int kMaxIncludedFiles = 256;

// Compared against the lower-cased keyword; host, match and include are handled in read before
// this set is consulted.
const QSet<QString> &honoured() {
    static const QSet<QString> keywords{QStringLiteral("host"),
                                        QStringLiteral("match"),
                                        QStringLiteral("include"),
                                        QStringLiteral("hostname"),
                                        QStringLiteral("user"),
                                        QStringLiteral("port"),
                                        QStringLiteral("identityfile"),
                                        QStringLiteral("identitiesonly"),
                                        QStringLiteral("proxyjump"),
                                        QStringLiteral("serveraliveinterval"),
                                        QStringLiteral("serveralivecountmax"),
                                        QStringLiteral("forwardagent"),
                                        QStringLiteral("certificatefile")};
    return keywords;
}

// Logs each unhonoured keyword once per process run. The keyword arrives as written, so "Foo" and
// "foo" are each logged once; the mutex keeps the static set consistent if two threads read
// configurations at once.
void noteIgnored(const QString &keyword) {
    static QMutex mutex;
    static QSet<QString> told;
    const QMutexLocker lock(&mutex);
    if (told.contains(keyword))
        return;
    told.insert(keyword);
    qCInfo(lcSshConfig).noquote() << "~/.ssh/config: the keyword" << keyword
                                  << "is not used by this program and is ignored";
}

// The words of a line: separated by white space (or one "=" after the keyword), "double
// quoted" words may hold spaces, and a word starting with # ends the line.
QStringList splitLine(const QString &line) {
    // Example: IdentityFile "~/my key" #old gives ["IdentityFile", "~/my key"], and Port=22 gives
    // ["Port", "22"].
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Inside quotes every character, blanks and '#' included, joins the word; an unclosed
        // quote runs to the end of the line.
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                word += c;
            continue;
        }
        // A quote continues the current word rather than starting a new one, as in ab"c d" giving
        // "abc d", and it marks a word so that "" alone yields an empty word.
        if (c == QLatin1Char('"')) {
            quoted = true;
            inWord = true;
            continue;
        }
        // '=' separates only until the first word has been pushed; after that it is an ordinary
        // character, so an argument such as a=b stays whole.
        const bool separator = c.isSpace() || (c == QLatin1Char('=') && words.isEmpty());
        if (separator) {
            if (inWord)
                words << std::exchange(word, {});
            inWord = false;
            continue;
        }
        // '#' starts a comment only at the start of a word; inside one, as in a#b, it is kept.
        if (!inWord && c == QLatin1Char('#'))
            break;
        word += c;
        inWord = true;
    }
    if (inWord)
        words << word;
    return words;
}

// OpenSSH's pattern: "*" any run of characters, "?" one character, case folded.
bool matchesOne(QStringView name, QStringView pattern) {
    // Backtracking match: starP holds the last '*' seen and starN the name position it began
    // covering. For "web1.lan" against "web*.lan", the '*' first covers nothing, '.' then fails
    // against '1', so the star takes "1" and ".lan" matches.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') ||
                                   pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match an empty rest, so "web" matches "web*"; an empty pattern matches only
    // an empty name.
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// Any other word, such as "ask", gives none, and resolve then leaves the field open for a later
// line.
std::optional<bool> yesNo(const QString &value) {
    const QString v = value.toLower();
    if (v == QLatin1String("yes") || v == QLatin1String("true"))
        return true;
    if (v == QLatin1String("no") || v == QLatin1String("false"))
        return false;
    return std::nullopt;
}

// Text that is not a number, or lies outside low..high, gives none, so resolve can still take a
// later line of the same keyword.
std::optional<int> number(const QString &value, int low, int high) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

QString homeFolder() {
    return QDir::homePath();
}

} // namespace

// The .ssh folder stays the base for relative Include paths even when another path is given;
// section -1 makes the lines before the first Host apply to every host.
SshConfig SshConfig::load(const QString &path) {
    const QString sshFolder = homeFolder() + QStringLiteral("/.ssh");
    SshConfig config;
    config.readFile(path.isEmpty() ? sshFolder + QStringLiteral("/config") : path, sshFolder, 0,
                    -1);
    return config;
}

// The text itself is not counted against the file limit; only the files it includes are.
SshConfig SshConfig::parse(const QString &text, const QString &sshFolder) {
    SshConfig config;
    config.read(text, sshFolder, 0, -1);
    return config;
}

// The counter rises before the file is opened, so exactly the first call past the limit warns and
// every later one returns silently.
void SshConfig::readFile(const QString &path, const QString &sshFolder, int depth, int section) {
    // "Include *" in a file it includes would otherwise read the folder again at every depth.
    if (++m_filesRead > kMaxIncludedFiles) {
        if (m_filesRead == kMaxIncludedFiles + 1)
            qCWarning(lcSshConfig) << "~/.ssh/config: more than" << kMaxIncludedFiles
                                   << "files included; the rest are not read";
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (file.size() > kMaxFileBytes) {
        qCWarning(lcSshConfig).noquote() << path << "is too large to be read";
        return;
    }
    // The file's own lines start in the section that was in effect at its Include line.
    read(QString::fromUtf8(file.readAll()), sshFolder, depth, section);
}

// current is local to this call, so a Host inside an included file governs only the rest of that
// file; after the Include returns, the including file goes on under its own section.
void SshConfig::read(const QString &text, const QString &sshFolder, int depth, int section) {
    int current = section;
    // Lines split on '\n' only; trimmed() then drops a trailing '\r' and surrounding blanks.
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QStringList words = splitLine(raw.trimmed());
        if (words.isEmpty())
            continue;
        const QString keyword = words.first().toLower();
        const QStringList arguments = words.mid(1);
        if (keyword == QLatin1String("host") || keyword == QLatin1String("match")) {
            // Match sections are kept as well, so the lines after a Match fall under a section
            // that resolve never applies.
            m_sections.append({arguments, keyword == QLatin1String("match")});
            current = int(m_sections.size() - 1);
            continue;
        }
        if (keyword == QLatin1String("include")) {
            // depth starts at 0, so included files are read down to sixteen levels, and Include
            // lines deeper than that are skipped.
            if (depth >= kMaxIncludeDepth) {
                qCWarning(lcSshConfig) << "~/.ssh/config: Include nested too deeply";
                continue;
            }
            for (const QString &argument : arguments) {
                QString pattern = argument;
                if (pattern.startsWith(QLatin1String("~/")))
                    pattern = homeFolder() + pattern.mid(1);
                else if (!QDir::isAbsolutePath(pattern))
                    pattern = sshFolder + QLatin1Char('/') + pattern;
                // Only the last part of the path is matched as a glob, against regular files of
                // that folder, read in name order.
                const QFileInfo info(pattern);
                QDir folder = info.dir();
                QStringList files = folder.entryList({info.fileName()}, QDir::Files, QDir::Name);
                // The loop also stops at the file limit, so files past it are never attempted.
                for (qsizetype i = 0; i < files.size() && m_filesRead < kMaxIncludedFiles; ++i)
                    readFile(folder.filePath(files.at(i)), sshFolder, depth + 1, current);
            }
            continue;
        }
        if (!honoured().contains(keyword)) {
            noteIgnored(words.first());
            continue;
        }
        // A keyword with no argument is dropped, which lets resolve take arguments.first() without
        // checking.
        if (arguments.isEmpty())
            continue;
        m_lines.append({keyword, arguments, current});
    }
}

// Each element may hold a comma list. A matching negated pattern rejects at once, wherever it
// stands: "bastion" against {"*", "!bastion"} is false and "web" is true; a list of negations
// alone never matches.
bool SshConfig::matchesPatterns(const QString &name, const QStringList &patterns) {
    bool matched = false;
    for (const QString &list : patterns) {
        for (const QString &pattern : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (pattern.startsWith(QLatin1Char('!'))) {
                if (matchesOne(name, pattern.mid(1)))
                    return false;
            } else if (matchesOne(name, pattern)) {
                matched = true;
            }
        }
    }
    return matched;
}

// For each keyword the first applying line wins, except IdentityFile and CertificateFile, which
// gather every distinct value in file order. Example: "Host web / HostName %h.lan" then "Host * /
// User admin" resolve "web" to hostName "web.lan" and user "admin".
SshConfigEntry SshConfig::resolve(const QString &alias) const {
    SshConfigEntry entry;
    // Each section's patterns are tested at most once per call; a Match section always counts as
    // not applying, and -1 always applies.
    QList<int> applies(m_sections.size(), -1); // -1 unknown, 0 no, 1 yes
    auto active = [&](int section) {
        if (section < 0)
            return true;
        if (applies[section] < 0)
            applies[section] =
                !m_sections[section].match && matchesPatterns(alias, m_sections[section].patterns);
        return applies[section] == 1;
    };
    for (const Line &line : m_lines) {
        if (!active(line.section))
            continue;
        // Only the first argument is used; a line's further arguments are ignored.
        const QString &value = line.arguments.first();
        const QString &k = line.keyword;
        if (k == QLatin1String("hostname") && entry.hostName.isEmpty()) {
            entry.hostName = value;
            entry.hostName.replace(QLatin1String("%h"), alias);
        } else if (k == QLatin1String("user") && entry.user.isEmpty()) {
            entry.user = value;
        } else if (k == QLatin1String("port") && !entry.port) {
            // A Port value that number rejects leaves port empty, so a later valid Port line still
            // fills it; IdentitiesOnly, ServerAliveInterval, ServerAliveCountMax and ForwardAgent
            // work the same way.
            entry.port = number(value, 1, 65535);
        } else if (k == QLatin1String("identityfile")) {
            if (!entry.identityFiles.contains(value))
                entry.identityFiles << value;
        } else if (k == QLatin1String("certificatefile")) {
            if (!entry.certificateFiles.contains(value))
                entry.certificateFiles << value;
        } else if (k == QLatin1String("identitiesonly") && !entry.identitiesOnly) {
            // The test is for a stored value, not for true, so an earlier "no" is kept.
            entry.identitiesOnly = yesNo(value);
        } else if (k == QLatin1String("proxyjump") && entry.proxyJump.isEmpty()) {
            entry.proxyJump = value;
        } else if (k == QLatin1String("serveraliveinterval") && !entry.serverAliveInterval) {
            entry.serverAliveInterval = number(value, 0, 86400);
        } else if (k == QLatin1String("serveralivecountmax") && !entry.serverAliveCountMax) {
            entry.serverAliveCountMax = number(value, 0, 1000);
        } else if (k == QLatin1String("forwardagent") && !entry.forwardAgent) {
            entry.forwardAgent = yesNo(value);
        }
    }
    return entry;
}

// Example: "Host web db*.lan !old" contributes only "web"; a name that appears in several Host
// lines is listed once.
QStringList SshConfig::concreteHosts() const {
    QStringList hosts;
    for (const Section &section : m_sections) {
        if (section.match)
            continue;
        for (const QString &list : section.patterns)
            for (const QString &name : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?')) &&
                    !name.startsWith(QLatin1Char('!')) && !hosts.contains(name))
                    hosts << name;
    }
    return hosts;
}

// Example: "~/.ssh/id_%h" with home "/home/a" and hostName "web" gives "/home/a/.ssh/id_web"; "%%"
// gives "%".
QString SshConfig::expandPath(const QString &path, const SshConfigTokens &tokens) {
    QString out;
    QString in = path;
    // Only "~" alone or "~/…" is replaced; "~user/…" is left as it is.
    if (in == QLatin1String("~") || in.startsWith(QLatin1String("~/")))
        in = tokens.home + in.mid(1);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in.at(i);
        // A '%' that ends the path has no token after it and is copied as it is.
        if (c != QLatin1Char('%') || i + 1 >= in.size()) {
            out += c;
            continue;
        }
        switch (in.at(++i).toLatin1()) {
        case 'h':
            out += tokens.hostName;
            break;
        case 'n':
            out += tokens.alias;
            break;
        case 'p':
            out += QString::number(tokens.port);
            break;
        case 'r':
            out += tokens.remoteUser;
            break;
        case 'u':
            out += tokens.localUser;
            break;
        case 'd':
            out += tokens.home;
            break;
        case '%':
            out += QLatin1Char('%');
            break;
        default: // an unknown token stays as it is
            out += QLatin1Char('%');
            out += in.at(i);
        }
    }
    return out;
}

} // namespace vantle
