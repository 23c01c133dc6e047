// Tabs opened and closed while their shells flood the terminal, in both panes, closed at every
// stage: while connecting, while printing, while the reading is held back. By default a few
// rounds; VANTLE_CHURN_SECONDS turns it into a long run (tests/asan_churn.sh runs it under
// AddressSanitizer).

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "UserInput.h"
#include "workspace/TermPage.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

using TabChurn = SessionFixture;

// Output that keeps the terminal busy: random text, and lines full of colours and wide
// characters.
const char *const kFloods[] = {
    "head -c 40000000 /dev/urandom | base64\n",
    "yes $'\\e[1;31m红色\\e[0m \\e[4;32mgreen\\e[0m \\e[7m反显\\e[0m' | head -n 3000000\n",
};

TEST_F(TabChurn, TabsClosedDuringFloodsLeaveAWorkingWorkspace) {
    startServer();
    openPage();
    HostModelPtr host = addHost();
    const int seconds = qEnvironmentVariableIntValue("VANTLE_CHURN_SECONDS");
    const qint64 budgetMs = qint64(seconds) * 1000;
    const int maxRounds = seconds > 0 ? 100000 : 4;
    QRandomGenerator random(7);
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    for (; rounds < maxRounds && (rounds == 0 || clock.elapsed() < budgetMs || seconds <= 0);
         ++rounds) {
        QList<QPointer<TermModel>> open;
        for (int i = 0; i < 3; ++i)
            open << logic().createTerm(host, i == 2 ? 1 : 0);
        // One tab closes while it is still connecting.
        if (rounds % 2 == 0) {
            const QString key = open.takeLast()->key;
            inLoop([key] { logic().closeTerm(key); });
        }
        for (const QPointer<TermModel> &term : open) {
            ASSERT_TRUE(term && waitForPrompt(term)) << "round " << rounds;
            term->session()->write(kFloods[random.bounded(2)]);
        }
        // Each closes after its own share of the flood.
        for (const QPointer<TermModel> &term : open) {
            runEventsFor(std::chrono::milliseconds(random.bounded(50, 400)));
            ASSERT_TRUE(term) << "round " << rounds;
            // The flood is on screen when the tab closes.
            ASSERT_TRUE(waitUntil([&] { return term->terminal()->lineCount() > 100; }, 10s))
                << "round " << rounds;
            const QString key = term->key;
            inLoop([key] { logic().closeTerm(key); });
        }
        ASSERT_TRUE(waitUntil(
            [&] { return std::ranges::all_of(open, [](const auto &t) { return t.isNull(); }); },
            30s))
            << "round " << rounds;
        EXPECT_TRUE(state().terms.value().isEmpty());
        EXPECT_TRUE(state().rightTerms.value().isEmpty());
    }
    // The workspace still opens a tab that works.
    TermModel *last = logic().createTerm(host, 0);
    ASSERT_TRUE(waitForPrompt(last));
    ASSERT_TRUE(typeLine(last, QStringLiteral("echo alive-$((20+22))")));
    EXPECT_TRUE(waitUntil([&] { return showsLine(last, QStringLiteral("^alive-42$")); }));
    std::printf("tab churn: %d rounds in %lld s\n", rounds, clock.elapsed() / 1000);
}

} // namespace
