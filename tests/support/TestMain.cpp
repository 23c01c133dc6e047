#include "TestHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class FreshHomeListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { vantle::test::makeFreshHome(); }
    void OnTestEnd(const testing::TestInfo &) override { vantle::test::tearDownProcessState(); }
};

} // namespace

int main(int argc, char **argv) {
    // No desktop services from the machine running the tests: no display, no session bus.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    // The secret-service test brings its own throw-away session bus.
    if (qgetenv("VANTLE_SECRET_SERVICE_TEST") != "1")
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    vantle::test::makeFreshHome();
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshHomeListener);
    return RUN_ALL_TESTS();
}
