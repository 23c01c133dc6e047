// The assistant page against the real vantle-server on loopback, which relays a stand-in for
// its chat-completions upstream: questions typed and sent with Enter, answers streamed into
// their own bubbles and rendered as Markdown, failures retried a bounded number of times and
// shown, a connection lost in the middle of an answer, and questions handed over from
// elsewhere, which also open the assistant panel.

#include "ai/AiPage.h"

#include "AsyncWait.h"
#include "ChatStandIn.h"
#include "ServerProcess.h"
#include "StartUp.h"
#include "TestHome.h"
#include "UserInput.h"
#include "ai/AiChat.h"
#include "ai/AiLogic.h"
#include "ai/MarkdownView.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"
#include "shell/AssistantPanel.h"
#include "shell/HomePage.h"
#include "shell/IndexPage.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <signal.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class AiPageTest : public testing::Test {
protected:
    void TearDown() override {
        delete m_window;
        m_server.reset();
        m_standIn.reset();
        if (m_service) {
            setHttpService(nullptr);
            m_service.reset();
        }
    }

    // The server, relaying to a stand-in that follows script.
    void startServer(ChatStandIn::Script script) {
        m_standIn = std::make_unique<ChatStandIn>(std::move(script));
        m_server = std::make_unique<ServerProcess>(Store::Sqlite, aiArguments(*m_standIn));
        // A failed ASSERT inside this void helper returns only from the helper, with the server's
        // output attached to the failure message.
        ASSERT_TRUE(m_server->started()) << m_server->output().toStdString();
    }
    QString serverUrl() const {
        // Loopback address on whatever port the server process reports.
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port());
    }

    // Initialises the test store, registers a fresh HttpService, points the settings at the
    // running server, and puts one 364-wide AiPage in a 1200x800 window that owns it.
    AiPage *showPage() {
        initTestStore();
        m_service = std::make_unique<HttpService>();
        setHttpService(m_service.get());
        EXPECT_TRUE(ServerSettings::setBaseUrl(serverUrl()).ok());
        m_window = new QWidget;
        m_window->resize(1200, 800);
        auto *layout = new QVBoxLayout(m_window);
        auto *page = new AiPage(m_window);
        page->setFixedWidth(364);
        layout->addWidget(page);
        // The 100 ms retry delay keeps the retry test's repeated attempts within the waits below.
        page->chat()->setRetryDelay(100ms);
        m_window->show();
        return page;
    }

    // Typed as keys: ASCII only.
    static void ask(AiPage *page, const QString &question) {
        // The click gives the field focus, so the typed keys land in it and Return sends.
        clickInLoop(page->input());
        typeInLoop(question);
        keyInLoop(Qt::Key_Return);
    }
    // Message 0 is the welcome, 1 the first question, 2 its answer, 3 and 4 the next pair. An
    // index not yet present counts as unsettled, so waitUntil keeps polling instead of reading
    // past the end.
    static bool settled(AiPage *page, int index) {
        const auto &messages = page->chat()->messages();
        if (index >= messages.size())
            return false;
        const auto state = messages.at(index).state;
        return state == AiMessage::State::Done || state == AiMessage::State::Failed;
    }

    void checkCutOff(bool killServer, const QString &notice);

    std::unique_ptr<ChatStandIn> m_standIn;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<HttpService> m_service;
    QWidget *m_window = nullptr;
};

} // namespace

TEST_F(AiPageTest, AStreamedMarkdownAnswerGrowsInItsBubble) {
    // The picture really exists in the test home, so the check that it is not loaded means
    // something.
    const QString picture = currentHome() + QStringLiteral("/picture.png");
    QImage(8, 8, QImage::Format_RGB32).save(picture);
    const QStringList deltas{QStringLiteral("列出文件用 **ls**，例如：\n\n"),
                             QStringLiteral("```bash\nls -la /tmp\nfind /etc -name '*.conf' "
                                            "-newer /etc/hostname -print\n```\n\n"),
                             QStringLiteral("![图](file://") + picture + QStringLiteral(") 完。")};
    startServer({oddPieces(upstreamStream(deltas))});
    AiPage *page = showPage();
    // Before anything is asked, shown item 0 is the welcome text.
    EXPECT_EQ(page->shownText(0), AiChat::welcomeText());
    EXPECT_EQ(page->input()->placeholderText(), QStringLiteral("请输入您的问题"));

    ask(page, QStringLiteral("how do I list files?"));
    ASSERT_TRUE(waitUntil([&] { return settled(page, 2); }));
    // The stored answer is the raw Markdown, all three deltas joined in order.
    EXPECT_EQ(page->chat()->messages().at(2).message, deltas.join(QString()));
    EXPECT_EQ(page->chat()->messages().at(2).state, AiMessage::State::Done);
    // The view can lag the model, so the three shown bubbles are waited for separately.
    ASSERT_TRUE(
        waitUntil([&] { return page->shownCount() == 3 && !page->shownText(2).isEmpty(); }));
    EXPECT_EQ(page->shownText(1), QStringLiteral("how do I list files?"));
    const QString shown = page->shownText(2);
    // The bold markers are consumed by the Markdown rendering, leaving plain "ls" in the text.
    EXPECT_TRUE(shown.contains(QStringLiteral("列出文件用 ls，例如："))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("ls -la /tmp"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("```")));
    // After sending, the field is cleared and keeps focus for the next question.
    EXPECT_TRUE(page->input()->text().isEmpty());
    EXPECT_TRUE(page->input()->hasFocus());

    // Code in a monospace font at 1.2 times the body size; the body at 15 points.
    QTextDocument *document = page->bubbleText(2)->document();
    bool sawCode = false;
    // Each block's format is read from its first fragment. Only blocks holding the code line are
    // checked, and sawCode guards against the loop finding none.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextCharFormat format = block.begin().fragment().charFormat();
        if (block.text().contains(QStringLiteral("ls -la"))) {
            sawCode = true;
            EXPECT_TRUE(format.fontFixedPitch());
            // With kBodyPoints at 15, as the comment above says, code is expected at 18 points.
            EXPECT_DOUBLE_EQ(format.fontPointSize(), AiPage::kBodyPoints * 1.2);
        }
    }
    EXPECT_TRUE(sawCode);
    EXPECT_EQ(document->defaultFont().pointSize(), AiPage::kBodyPoints);
    // The picture the answer names is not loaded.
    const QUrl pictureUrl = QUrl::fromLocalFile(picture);
    // Neither the document's resource cache nor the text widget's own loadResource yields the
    // image.
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, pictureUrl).isValid());
    EXPECT_FALSE(
        page->bubbleText(2)->loadResource(QTextDocument::ImageResource, pictureUrl).isValid());

    // The reply at the left, the question at the right, neither wider than the list.
    EXPECT_LT(page->bubble(2)->mapTo(page, QPoint()).x(),
              page->bubble(1)->mapTo(page, QPoint()).x());
    EXPECT_LE(page->bubble(2)->width(), page->messageList()->viewport()->width());
    // A code line longer than the bubble wraps instead of running out of sight.
    EXPECT_LE(document->idealWidth(), page->bubbleText(2)->width() + 1);
    // The list follows the answer to its end.
    QScrollBar *bar = page->messageList()->verticalScrollBar();
    EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }, 3s));
}

TEST_F(AiPageTest, ACjkAnswerCutInsideItsCharactersArrivesWhole) {
    const QStringList deltas{QStringLiteral("你好"), QStringLiteral("，世界！"),
                             QStringLiteral("这是一个流式回答。🙂")};
    // Deltas with CJK text and an emoji are cut by oddPieces inside their characters, and the
    // stream is built with a "\r\n" argument; the joined text must still come out exactly.
    startServer({oddPieces(upstreamStream(deltas, true, "\r\n"))});
    AiPage *page = showPage();
    ask(page, QStringLiteral("say hello in Chinese"));
    ASSERT_TRUE(waitUntil([&] { return settled(page, 2); }));
    EXPECT_EQ(page->chat()->messages().at(2).message, deltas.join(QString()));
    ASSERT_TRUE(waitUntil([&] { return page->shownText(2) == deltas.join(QString()); }));
}

TEST_F(AiPageTest, FailuresAreRetriedABoundedNumberOfTimesThenShown) {
    // The upstream refuses: the server says so in its answer, which is shown and not asked
    // again.
    startServer({{}, 500});
    AiPage *page = showPage();
    ask(page, QStringLiteral("question"));
    ASSERT_TRUE(waitUntil([&] { return settled(page, 2); }));
    EXPECT_EQ(page->chat()->messages().at(2).message,
              QStringLiteral("AI 服务拒绝了这个问题（HTTP 500）。"));
    runEventsFor(500ms);
    EXPECT_EQ(m_standIn->requests(), 1);

    // The service is gone: the question is sent again three times, then the failure is shown.
    ::kill(pid_t(m_server->pid()), SIGKILL);
    ask(page, QStringLiteral("again"));
    // While attempts go on, the bubble shows a notice mentioning the retry.
    ASSERT_TRUE(waitUntil([&] { return page->shownNotice(4).contains(QStringLiteral("重试")); }));
    ASSERT_TRUE(waitUntil([&] { return settled(page, 4); }));
    const AiMessage &reply = page->chat()->messages().at(4);
    EXPECT_EQ(reply.state, AiMessage::State::Failed);
    // One first attempt plus kMaxRetries retries, and no answer text at all.
    EXPECT_EQ(reply.attempts, 1 + AiChat::kMaxRetries);
    EXPECT_TRUE(reply.message.isEmpty());
    ASSERT_TRUE(waitUntil(
        [&] { return page->shownNotice(4) == QStringLiteral("请求失败：无法连接到云服务"); }));
    // The failure notice is set as plain text, so its wording is never read as markup.
    EXPECT_EQ(page->bubble(4)->findChild<QLabel *>(QStringLiteral("aiBubbleNotice"))->textFormat(),
              Qt::PlainText);
    runEventsFor(500ms);
    // Waiting longer shows no attempt beyond the bound.
    EXPECT_EQ(page->chat()->messages().at(4).attempts, 1 + AiChat::kMaxRetries);
}

// The stand-in sends the first half of an answer and holds the rest; the answer is then cut
// off by killing the server, or by the quiet limit when killServer is false.
void AiPageTest::checkCutOff(bool killServer, const QString &notice) {
    // The first piece ends without finishing the answer and the second finishes it; status 200.
    startServer({{upstreamStream({QStringLiteral("前半")}, false),
                  upstreamStream({QStringLiteral("后半")}, true)},
                 200,
                 false,
                 true});
    AiPage *page = showPage();
    // A one-second quiet limit lets the silent case end quickly and gives the "1 秒" in its notice.
    page->chat()->setQuietLimit(1s);
    ask(page, QStringLiteral("question"));
    // The cut is made only after the first half has reached message 2.
    ASSERT_TRUE(waitUntil(
        [&] { return page->chat()->messages().at(2).message == QStringLiteral("前半"); }));
    if (killServer)
        ::kill(pid_t(m_server->pid()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return settled(page, 2); }));
    runEventsFor(500ms); // a retry would have come by now
    const AiMessage &reply = page->chat()->messages().at(2);
    EXPECT_EQ(reply.message, QStringLiteral("前半"));
    EXPECT_EQ(reply.state, AiMessage::State::Failed);
    // Unlike a connection that fails before any text, an answer cut off midway is not sent again:
    // one attempt, one request.
    EXPECT_EQ(reply.attempts, 1);
    EXPECT_EQ(m_standIn->requests(), 1);
    EXPECT_EQ(page->shownText(2), QStringLiteral("前半"));
    EXPECT_EQ(page->shownNotice(2), notice);
    m_standIn->release();
}

TEST_F(AiPageTest, AConnectionDroppedMidAnswerKeepsItsTextOnceAndIsNotAskedAgain) {
    checkCutOff(true, QStringLiteral("回答中断：连接被中断"));
}

TEST_F(AiPageTest, AServiceFallingSilentMidAnswerEndsAtTheQuietLimit) {
    checkCutOff(false, QStringLiteral("回答中断：1 秒内没有收到任何数据"));
}

TEST_F(AiPageTest, TwoAnswersStreamingAtOnceStayInTheirOwnBubbles) {
    ChatStandIn::Script script;
    // Only the question "first" is held after its first piece, so the second question is answered
    // while the first is still open.
    script.holdAfterFirstPiece = true;
    script.holdQuestion = QStringLiteral("first");
    // The answer is chosen by question text: two pieces for "first", one complete piece for
    // anything else.
    script.answer = [](const QString &question) -> std::vector<std::string> {
        if (question == QStringLiteral("first"))
            return {upstreamStream({QStringLiteral("one-a ")}, false),
                    upstreamStream({QStringLiteral("one-b")}, true)};
        return {upstreamStream({QStringLiteral("two")})};
    };
    startServer(std::move(script));
    AiPage *page = showPage();
    ask(page, QStringLiteral("first"));
    ASSERT_TRUE(waitUntil(
        [&] { return page->chat()->messages().at(2).message == QStringLiteral("one-a "); }));
    ask(page, QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return settled(page, 4); }));
    EXPECT_EQ(page->chat()->messages().at(4).message, QStringLiteral("two"));
    // At this point the second answer is done while the first is still streaming.
    EXPECT_FALSE(settled(page, 2));
    ASSERT_TRUE(m_standIn->release());
    ASSERT_TRUE(waitUntil([&] { return settled(page, 2); }));
    EXPECT_EQ(page->chat()->messages().at(2).message, QStringLiteral("one-a one-b"));
    EXPECT_EQ(page->chat()->messages().at(4).message, QStringLiteral("two"));
    ASSERT_TRUE(waitUntil([&] {
        return page->shownText(2) == QStringLiteral("one-a one-b") &&
               page->shownText(4) == QStringLiteral("two");
    }));
}

TEST_F(AiPageTest, OnlySpacesSendNothingAndStayInTheField) {
    startServer({{upstreamStream({QStringLiteral("ok")})}});
    AiPage *page = showPage();
    ask(page, QStringLiteral("   "));
    runEventsFor(300ms);
    EXPECT_EQ(page->chat()->messages().size(), 1);
    EXPECT_EQ(page->shownCount(), 1);
    EXPECT_EQ(page->input()->text(), QStringLiteral("   "));
    EXPECT_EQ(m_standIn->requests(), 0);
    // Spaces around a question are sent as typed.
    typeInLoop(QStringLiteral("hi "));
    keyInLoop(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return settled(page, 2); }));
    EXPECT_EQ(page->chat()->messages().at(1).message, QStringLiteral("   hi "));
    // The relayed request body carries the question unchanged as the content of the first messages
    // entry.
    EXPECT_EQ(m_standIn->body()
                  .value(QStringLiteral("messages"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("content"))
                  .toString(),
              QStringLiteral("   hi "));
}

TEST_F(AiPageTest, AQuestionHandedOverWhileThePanelIsClosedIsSentAndOpensIt) {
    startServer({{upstreamStream({QStringLiteral("你好！")})}});
    // Runs the program's own start-up coroutine to completion and takes its main window.
    StartedProgram started = QCoro::waitFor(startUp());
    HomePage *home = started.window;
    ASSERT_TRUE(home);
    ASSERT_TRUE(ServerSettings::setBaseUrl(serverUrl()).ok());
    AssistantPanel *panel = home->indexPage()->assistantPanel();
    auto *page = panel->findChild<AiPage *>();
    ASSERT_TRUE(page);
    runEventsFor(200ms);
    EXPECT_FALSE(panel->isOpen());

    // An empty question is handed over through the registry; the checks below expect it to arrive
    // as "你好" in message 1.
    inLoop([] { Registry::instance().find<AiLogic>().ask(QString()); });
    ASSERT_TRUE(waitUntil([&] { return settled(page, 2); }));
    EXPECT_EQ(page->chat()->messages().at(1).message, QStringLiteral("你好"));
    EXPECT_EQ(page->chat()->messages().at(2).message, QStringLiteral("你好！"));
    // Once handed over, the pending question in the logic's state is cleared to empty.
    EXPECT_EQ(Registry::instance().find<AiLogic>().state().question.value(), QString());
    ASSERT_TRUE(waitUntil(
        [&] {
            // The opened panel is 94% of the index page's height, truncated to int: an 800-high
            // page gives 752.
            return panel->isVisible() &&
                   panel->panelHeight() == int(home->indexPage()->height() * 0.94);
        },
        3s));
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->shownText(2), QStringLiteral("你好！"));
}

// Pictures of the program window with the assistant panel open on a streamed Markdown answer,
// in both themes, written to the folder named by VANTLE_SCREENSHOT_DIR; skipped without it.
TEST_F(AiPageTest, Screenshots) {
    // Without the folder variable the test is skipped, so ordinary runs write no files.
    const QString folder = qEnvironmentVariable("VANTLE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTLE_SCREENSHOT_DIR is not set";
    const QStringList deltas{
        QStringLiteral("查看端口占用可以用 **ss** 或 `netstat`：\n\n"),
        QStringLiteral("```bash\nss -tlnp | grep 22\nnetstat -anp | head\n```\n\n"),
        QStringLiteral("- `-t`：只看 TCP\n- `-l`：只看监听中的端口\n\n"),
        QStringLiteral("更多说明见 [手册](https://example.org/ss)。")};
    startServer({oddPieces(upstreamStream(deltas))});
    StartedProgram started = QCoro::waitFor(startUp());
    HomePage *home = started.window;
    ASSERT_TRUE(home);
    ASSERT_TRUE(ServerSettings::setBaseUrl(serverUrl()).ok());
    auto *page = home->indexPage()->assistantPanel()->findChild<AiPage *>();
    inLoop([] { Registry::instance().find<AiLogic>().ask(QStringLiteral("怎么查看端口占用？")); });
    ASSERT_TRUE(waitUntil([&] { return settled(page, 2); }));
    clickInLoop(page->input());
    typeInLoop(QStringLiteral("and UDP?"));
    // Theme 1 is saved as "dark" and theme 2 as "light"; each gets a pause, a backdrop refresh and
    // a grab of the whole window.
    for (int theme : {1, 2}) {
        mainThemeModel().set(theme);
        runEventsFor(1500ms);
        home->indexPage()->assistantPanel()->refreshBackdrop();
        runEventsFor(200ms);
        const QString name = theme == 1 ? QStringLiteral("dark") : QStringLiteral("light");
        EXPECT_TRUE(home->grab().save(folder + QStringLiteral("/ai-panel-%1.png").arg(name)));
    }
    // Theme 1 is set back after the loop, which ends on theme 2.
    mainThemeModel().set(1);
}
