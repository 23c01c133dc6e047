#pragma once

// A real SMTP server on 127.0.0.1 for the tests (smtp_sink.py on Debian's Python): it accepts
// every mail and keeps each one as a file, headed by its envelope and the credentials it was
// given. It is stopped when the object goes, also when a test fails.

#include <QByteArrayList>
#include <QProcess>
#include <QTemporaryDir>

namespace vantle::test {

class SmtpSink final {
public:
    // Listens on `port`, or on one the system picks when it is 0.
    explicit SmtpSink(int port = 0);
    ~SmtpSink();

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString url() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(m_port); }
    void stop();

    // Every mail received so far, oldest first; waits up to `milliseconds` for at least
    // `count` of them.
    QByteArrayList mails(int count = 0, int milliseconds = 10000) const;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    int m_port = 0;
};

} // namespace vantle::test
