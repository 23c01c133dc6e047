// The command market's classes and pages against the real vantle-server on loopback: paging,
// class and keyword filters, a search typed while a page loads, and the page buttons.

#include "AsyncWait.h"
#include "CloudFixture.h"
#include "ServerProcess.h"
#include "TestHome.h"
#include "http/CommandMarketApi.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"
#include "logic/CommandMarketLogic.h"
#include "logic/UserServiceLogic.h"
#include "registry/Registry.h"

#include <gtest/gtest.h>
#include <limits>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class CommandMarket : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(m_server->admin({QStringLiteral("add-class"), QStringLiteral("网络")}), 0);
        ASSERT_EQ(m_server->admin({QStringLiteral("add-class"), QStringLiteral("文件")}), 0);
        auto user = std::make_shared<UserModel>();
        user->id = QStringLiteral("1");
        user->name = QStringLiteral("max");
        user->token = signedInAccount(*m_server, QStringLiteral("max"));
        ASSERT_TRUE(Registry::instance().putNew<UserServiceLogic>().addUser(user).ok());
    }
    static bool share(const QString &title, qint64 classId) {
        Pending<std::optional<Json>> shared(CommandMarketApi::shareCommandMarket(
            title, QStringLiteral("echo ") + title, 1, classId, QStringLiteral("local-") + title));
        return shared.wait() && shared.value() && (*shared.value())["success"] == Json(true);
    }
    static bool settled(CommandMarketState &state) {
        return waitUntil([&] { return !state.loading.value(); });
    }
};

} // namespace

TEST_F(CommandMarket, ClassesPagesFiltersAndASearchTypedWhileLoading) {
    auto &logic = Registry::instance().putNew<CommandMarketLogic>();
    CommandMarketState &state = logic.state();
    ASSERT_TRUE(settled(state));
    ASSERT_TRUE(waitUntil([&] { return !state.classes.value().isEmpty(); }));
    const QList<CommandMarketClassModel> classes = state.classes.value();
    ASSERT_EQ(classes.size(), 4);
    EXPECT_EQ(classes[0], (CommandMarketClassModel{0, QStringLiteral("全部")}));
    EXPECT_EQ(classes[1], (CommandMarketClassModel{1, QStringLiteral("我上传的")}));
    const qint64 network = classes[2].id;
    const qint64 files = classes[3].id;

    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(share(QStringLiteral("cmd-%1").arg(i), network));
    ASSERT_TRUE(share(QStringLiteral("copy 100%_done"), files));
    logic.searchCommandMarket(QString());
    ASSERT_TRUE(settled(state));
    EXPECT_EQ(state.records.value().size(), 20);
    EXPECT_EQ(state.total.value(), 25);
    EXPECT_EQ(state.totalPages(), 2);
    EXPECT_TRUE(state.records.value().first().myself);

    logic.jumpToPage(2);
    ASSERT_TRUE(settled(state));
    EXPECT_EQ(state.records.value().size(), 5);
    logic.jumpToPage(3); // beyond the last page: nothing
    logic.jumpToPage(0);
    EXPECT_EQ(state.current.value(), 2);

    logic.selectByClassId(files);
    ASSERT_TRUE(settled(state));
    ASSERT_EQ(state.records.value().size(), 1);
    EXPECT_EQ(state.current.value(), 1);
    // The keyword travels URL-encoded and matches its characters literally.
    logic.selectByClassId(0);
    logic.searchCommandMarket(QStringLiteral("100%_d"));
    ASSERT_TRUE(settled(state));
    ASSERT_EQ(state.records.value().size(), 1);
    EXPECT_EQ(state.records.value().first().title, QStringLiteral("copy 100%_done"));

    // Typed while the page loads: asked for once the first request ends.
    logic.searchCommandMarket(QStringLiteral("cmd-1"));
    logic.searchCommandMarket(QStringLiteral("cmd-17"));
    ASSERT_TRUE(settled(state));
    ASSERT_EQ(state.records.value().size(), 1);
    EXPECT_EQ(state.records.value().first().title, QStringLiteral("cmd-17"));

    // Nothing found: no records and no page buttons.
    logic.searchCommandMarket(QStringLiteral("no such command"));
    ASSERT_TRUE(settled(state));
    EXPECT_TRUE(state.records.value().isEmpty());
    EXPECT_EQ(state.totalPages(), 0);
}

TEST(CommandMarketPages, ButtonsFollowTheCurrentPage) {
    const struct {
        qint64 current;
        qint64 total;
        QList<qint64> buttons; // 0 is "..."
    } cases[] = {
        {1, 10, {1, 2, 3, 4, 0, 10}},
        {5, 10, {1, 2, 3, 4, 5, 6, 7, 8, 0, 10}},
        {10, 10, {1, 0, 7, 8, 9, 10}},
        {10, 20, {1, 0, 7, 8, 9, 10, 11, 12, 13, 0, 20}},
        {1, 0, {}},
        {1, 1, {1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CommandMarketLogic::pageButtons(c.current, c.total), c.buttons)
            << c.current << " of " << c.total;
}

// Whatever total a service sends, the page count is read without an overflow.
TEST(CommandMarketPages, AnyTotalGivesAPageCount) {
    CommandMarketState state;
    const struct {
        qint64 total;
        qint64 pages;
    } cases[] = {{0, 0}, {-5, 0}, {1, 1}, {20, 1}, {21, 2},
                 {std::numeric_limits<qint64>::max(), (std::numeric_limits<qint64>::max() - 1) / 20 + 1}};
    for (const auto &c : cases) {
        state.total.set(c.total);
        EXPECT_EQ(state.totalPages(), c.pages) << c.total;
    }
}
