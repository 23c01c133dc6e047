#include "TestHome.h"

#ifdef VANTLE_TEST_GUI
#include "theme/Theme.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#else
#include <QCoreApplication>
#endif
#include <gtest/gtest.h>

namespace {

class FreshHomeListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { vantle::test::makeFreshHome(); }
    void OnTestEnd(const testing::TestInfo &) override {
#ifdef VANTLE_TEST_GUI
        // Windows first: they observe the controllers that the registry owns.
        // Popups are windows owned by other widgets: delete only the unowned ones, each once.
        QList<QPointer<QWidget>> tops;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (!top->parent())
                tops.append(top);
        for (const QPointer<QWidget> &top : tops)
            delete top.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vantle::mainThemeModel().set(1);
        vantle::interfaceFontFamily().set(QString::fromLatin1(vantle::kDefaultFontFamily));
#endif
        vantle::test::tearDownProcessState();
    }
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
#ifdef VANTLE_TEST_GUI
    // The real widgets, drawn off screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshHomeListener);
    return RUN_ALL_TESTS();
}
