/*
 * Runs a Python SMTP receiver script that saves each mail it receives as mail-N.eml in a temporary
 * folder. The constructor waits for the script's listening line to learn its port. mails() reads
 * the saved files back from the folder, and the process is stopped explicitly or when the object
 * goes.
 */
#include "SmtpSink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <signal.h>
#include <sys/prctl.h>

namespace vantle::test {

// The port is passed to the script, but m_port is set only from the listening line it prints
// within 10 s.
SmtpSink::SmtpSink(int port) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Debian's own Python: its 3.11 still has the smtpd module, which later versions dropped,
    // and another python3 may come first on the PATH.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    m_process.start(
        python, {QStringLiteral(VANTLE_SMTP_SINK_PATH), m_folder.path(), QString::number(port)});
    if (!m_process.waitForStarted(10000))
        return;
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray output;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        output += m_process.readAll();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return;
        }
    }
}

SmtpSink::~SmtpSink() {
    stop();
}

void SmtpSink::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate(); // SIGTERM to this one process id
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// Re-reads every file on each round of polling, every 20 ms. It returns once at least `count`
// mails exist, or returns whatever has arrived when the deadline passes. Files that cannot be
// opened are skipped.
QByteArrayList SmtpSink::mails(int count, int milliseconds) const {
    const QDeadlineTimer deadline(milliseconds);
    QByteArrayList result;
    for (int round = 0; round < 1000; ++round) {
        result.clear();
        const QDir folder(m_folder.path());
        QStringList names = folder.entryList({QStringLiteral("mail-*.eml")}, QDir::Files);
        // mail-N.eml in the order N
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            // mid(5) drops "mail-", so "mail-12.eml" gives 12. Comparing numbers keeps mail-10
            // after mail-9, where text order would put it before mail-2.
            return a.mid(5).section(QLatin1Char('.'), 0, 0).toInt() <
                   b.mid(5).section(QLatin1Char('.'), 0, 0).toInt();
        });
        for (const QString &name : names) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                result << file.readAll();
        }
        if (result.size() >= count || deadline.hasExpired())
            break;
        QThread::msleep(20);
    }
    return result;
}

} // namespace vantle::test
