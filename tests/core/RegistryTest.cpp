#include "registry/Registry.h"

#include "registry/Reactive.h"

#include <QPropertyNotifier>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

class Counter : public Controller {
public:
    explicit Counter(int tag)
        : tag(tag) {}
    void onInit() override { ++inits; }
    int tag;
    int inits = 0;
};

} // namespace

TEST(Registry, PutKeepsTheFirstInstanceAndInitialisesItOnce) {
    Registry &registry = Registry::instance();
    Counter &first = registry.put(std::make_unique<Counter>(1));
    Counter &second = registry.put(std::make_unique<Counter>(2));
    Counter &third = registry.putNew<Counter>(3);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(&first, &third);
    EXPECT_EQ(registry.find<Counter>().tag, 1);
    EXPECT_EQ(first.inits, 1);
}

TEST(Registry, FindFailsClearlyWhenAbsent) {
    try {
        Registry::instance().find<Counter>();
        ADD_FAILURE() << "found";
    } catch (const RegistryError &e) {
        EXPECT_NE(std::string(e.what()).find("No instance registered"), std::string::npos);
    }
    EXPECT_EQ(Registry::instance().tryFind<Counter>(), nullptr);
}

TEST(Reactive, SettingAListAnnouncesOnceEvenWhenEqual) {
    Reactive<QList<int>> list;
    QObject context;
    int announced = 0;
    list.subscribe(&context, [&] { ++announced; });
    list.set({1, 2, 3});
    EXPECT_EQ(announced, 1);
    list.set({1, 2, 3});
    EXPECT_EQ(announced, 2);
    list.refresh();
    EXPECT_EQ(announced, 3);
    EXPECT_EQ(list.value(), (QList<int>{1, 2, 3}));
}

TEST(Reactive, BindingsFollowTheRevision) {
    Reactive<int> value{1};
    QProperty<int> doubled;
    doubled.setBinding([&] {
        value.revision().value();
        return value.value() * 2;
    });
    EXPECT_EQ(doubled.value(), 2);
    value.set(21);
    EXPECT_EQ(doubled.value(), 42);
}

TEST(Reactive, SubscriptionEndsWithItsContext) {
    Reactive<int> value;
    int announced = 0;
    {
        QObject context;
        value.subscribe(&context, [&] { ++announced; });
        value.set(1);
    }
    value.set(2);
    EXPECT_EQ(announced, 1);
}
