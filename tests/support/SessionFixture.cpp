/*
 * Per test, makes a fresh store and registry services, and replaces the host-key question with an
 * automatic answer so that sessions can connect without a dialog. It then builds a window around a
 * terminal page and reads back the terminal's lines. openPage must come before any typing, since
 * keys go to the focused widget of the active window. TearDown deletes that window and clears
 * every static hook set here, so no hook or page survives into the next test.
 */
#include "SessionFixture.h"

#include "AsyncWait.h"
#include "TestHome.h"
#include "UserInput.h"
#include "hosts/HostsLogic.h"
#include "logic/RecordServices.h"
#include "nav/IndexLogic.h"
#include "workspace/TermPage.h"

#include <QApplication>
#include <QUuid>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace vantle::test {

namespace {

// Accepts every unknown host key for this connection only, so no dialog stops an automated
// session.
QCoro::Task<ssh::HostKeyDecision> acceptOnce(ssh::UnknownHostKey) {
    co_return ssh::HostKeyDecision::AcceptOnce;
}

} // namespace

// The store and record services are set up before the registry's logic, and the host-key asker is
// replaced before any page or session exists.
void SessionFixture::SetUp() {
    initTestStore();
    registerRecordServices();
    Registry::instance().putNew<IndexLogic>();
    TermModel::setHostKeyAsker(acceptOnce);
}

// Deleting the window also deletes the page; the static hooks are emptied so none of them points
// at this test's objects.
void SessionFixture::TearDown() {
    delete m_window;
    m_window = nullptr;
    TermModel::setHostKeyAsker({});
    TermModel::setPromptAsker({});
    HostsLogic::setTermOpener({});
}

void SessionFixture::startServer(SshdFixture::Options options) {
    m_server = std::make_unique<SshdFixture>(std::move(options));
    QString error;
    ASSERT_TRUE(m_server->start(&error)) << error.toStdString();
}

TermPage *SessionFixture::openPage(bool askHostKey, QSize size) {
    // An empty asker lets the program show its own host-key dialog instead of the automatic
    // accept.
    if (askHostKey)
        TermModel::setHostKeyAsker({});
    m_window = new QWidget;
    m_window->resize(size);
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new TermPage(m_window);
    layout->addWidget(page);
    m_window->show();
    // Typed keys go to the focused widget, so the window must be the active one.
    QApplication::setActiveWindow(m_window);
    // An id with no host record is ignored.
    HostsLogic::setTermOpener([](const QString &id, int pane) {
        if (HostModelPtr host = hosts().getHostById(id))
            logic().createTerm(host, pane);
    });
    return page;
}

HostModelPtr SessionFixture::addHost(HostOptions options) {
    auto host = std::make_shared<HostModel>();
    host->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    host->name = options.name;
    host->ipAddress = QStringLiteral("127.0.0.1");
    // Example: port 0 with a server on 40123 gives 40123; port 0 with no server gives 22.
    host->port = options.port ? options.port : (m_server ? m_server->port() : 22);
    host->groupId = QStringLiteral("default");
    host->username = QString::fromLatin1(SshdFixture::kUser);
    host->password = options.password;
    host->encoding = options.encoding;
    EXPECT_TRUE(hosts().addHost(host).ok());
    return host;
}

QStringList SessionFixture::lines(TermModel *term) {
    QStringList out;
    for (int i = 0; i < term->terminal()->lineCount(); ++i)
        out << term->terminal()->lineText(i);
    return out;
}

QString SessionFixture::lastLine(TermModel *term) {
    QStringList all = lines(term);
    // Blank lines below the cursor are dropped first, so the result is the last line with text.
    while (!all.isEmpty() && all.last().trimmed().isEmpty())
        all.removeLast();
    return all.isEmpty() ? QString() : all.last();
}

bool SessionFixture::waitForPrompt(TermModel *term) {
    return waitUntil(
        [term] {
            // A prompt here is any line ending in "$" or "#", optionally followed by one space.
            return term->status.value() == TermModel::Connected && term->session() &&
                   showsLine(term, QStringLiteral("[$#] ?$"));
        },
        20s);
}

bool SessionFixture::typeEchoed(TermModel *term, const QString &text) {
    typeInLoop(text);
    // The echo is checked against the end of the last line, so the text must appear after the
    // prompt.
    return waitUntil([&] { return lastLine(term).endsWith(text); });
}

bool SessionFixture::typeLine(TermModel *term, const QString &text) {
    if (!typeEchoed(term, text))
        return false;
    keyInLoop(Qt::Key_Return);
    return true;
}

} // namespace vantle::test
