#pragma once

// A terminal page in an active window, a private OpenSSH server on 127.0.0.1 and host records
// that point at it: the set-up of every test that drives real sessions through the interface.

#include "SshdFixture.h"
#include "logic/HostServiceLogic.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace vantle {
class TermPage;
}

namespace vantle::test {

struct HostOptions {
    QString name = QStringLiteral("测试主机");
    int port = 0; // 0: the fixture's server
    QString encoding = QStringLiteral("utf-8");
    std::optional<QString> password = QString::fromLatin1(SshdFixture::kPassword);
};

class SessionFixture : public ::testing::Test {
protected:
    // A fresh store; host keys are accepted once without asking.
    void SetUp() override;
    void TearDown() override;

    void startServer(SshdFixture::Options options = {});
    // The terminal page in an active window, as the program shows it. With askHostKey the real
    // host-key dialog is shown. The host list's "open" goes to the page.
    TermPage *openPage(bool askHostKey = false, QSize size = {1200, 760});
    HostModelPtr addHost(HostOptions options = {});

    static HostServiceLogic &hosts() { return Registry::instance().putNew<HostServiceLogic>(); }
    static TermLogic &logic() { return Registry::instance().putNew<TermLogic>(); }
    static TermState &state() { return logic().state(); }

    static QStringList lines(TermModel *term);
    static QString text(TermModel *term) { return lines(term).join(QLatin1Char('\n')); }
    static bool showsLine(TermModel *term, const QRegularExpression &re) {
        return !lines(term).filter(re).isEmpty();
    }
    static bool showsLine(TermModel *term, const QString &pattern) {
        return showsLine(term, QRegularExpression(pattern));
    }
    static int countLines(TermModel *term, const QString &pattern) {
        return int(lines(term).filter(QRegularExpression(pattern)).size());
    }
    // The last line that is not blank.
    static QString lastLine(TermModel *term);
    // Connected, with the shell's prompt on screen.
    static bool waitForPrompt(TermModel *term);
    // Types through the focused widget and waits for the shell's echo; typeLine then presses
    // Enter.
    static bool typeEchoed(TermModel *term, const QString &text);
    static bool typeLine(TermModel *term, const QString &text);

    std::unique_ptr<SshdFixture> m_server;
    QWidget *m_window = nullptr;
};

} // namespace vantle::test
