#include "SshUrl.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace vantle {

namespace {

bool hasControlOrSpace(const QString &text) {
    // isSpace covers Unicode white space. Other_Control covers the C0 and C1 control characters.
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    return false;
}

// A host name as DNS allows it: labels of letters, digits and hyphens, not starting or ending
// with a hyphen, separated by dots.
bool isHostName(const QString &host) {
    // The lookahead limits the whole name to 1 to 253 characters, and each label to 1 to 63. A
    // final dot is allowed. "a-b.example" matches; "-a" and "a..b" do not.
    static const QRegularExpression name(QStringLiteral(
        R"(^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)"
        R"((?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\.?$)"));
    return name.match(host).hasMatch();
}

} // namespace

bool looksLikeAddress(const QString &argument) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return !argument.startsWith(QLatin1Char('-')) && scheme.match(argument).hasMatch();
}

Result<SshAddress> parseSshUrl(const QString &text) {
    auto rejected = [&text](const QString &why) {
        return fail(QStringLiteral("Not an SSH address \"%1\": %2").arg(text.left(200), why));
    };
    // Checked before anything else, so longer text is never scanned or parsed.
    if (text.size() > 2048)
        return fail(QStringLiteral("Not an SSH address: it is longer than 2048 characters."));
    if (hasControlOrSpace(text))
        return rejected(QStringLiteral("it contains white space or control characters."));
    if (!text.startsWith(QLatin1String("ssh://"), Qt::CaseInsensitive))
        return rejected(QStringLiteral("it must begin with \"ssh://\"."));

    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return rejected(url.errorString());
    if (url.hasQuery() || url.hasFragment())
        return rejected(QStringLiteral("a query or fragment is not accepted."));
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return rejected(QStringLiteral("a path is not accepted."));
    if (!url.password().isEmpty() || url.userInfo().contains(QLatin1Char(':')))
        return rejected(QStringLiteral("a password in the address is not accepted; the session "
                                       "asks for it."));

    SshAddress address;
    address.user = url.userName(QUrl::FullyDecoded);
    if (text.contains(QLatin1Char('@')) && address.user.isEmpty())
        return rejected(QStringLiteral("the user name before \"@\" is empty."));
    if (address.user.contains(QLatin1Char(';')))
        return rejected(QStringLiteral("connection parameters (\";...\") are not accepted."));
    if (hasControlOrSpace(address.user))
        return rejected(QStringLiteral("the user name contains white space or control "
                                       "characters."));

    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty())
        return rejected(QStringLiteral("no host."));
    QHostAddress ip;
    // An IP literal passes through setAddress; anything else must be a DNS name. QUrl gives an
    // IPv6 host without brackets.
    if (!ip.setAddress(host) && !isHostName(host))
        return rejected(QStringLiteral("\"%1\" is not a host name or address.").arg(host));
    address.host = host;

    const int port = url.port(-1);
    // The authority as written (the parsed form drops an empty port).
    const QString authority = text.mid(6).section(QRegularExpression(QStringLiteral("[/?#]")), 0, 0);
    if (port == -1 && authority.endsWith(QLatin1Char(':')))
        return rejected(QStringLiteral("the port after \":\" is empty."));
    if (port == 0)
        return rejected(QStringLiteral("the port must be between 1 and 65535."));
    // A port of -1 keeps the default 22.
    if (port > 0)
        address.port = quint16(port);
    return address;
}

} // namespace vantle
