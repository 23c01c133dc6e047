/*
 * Maps route strings to page widgets. titles() fixes the known routes and their titles,
 * registerPage() stores one factory per route, and create() resolves a route before calling its
 * factory or building a titled empty page. Because resolve() sends every unknown route to the host
 * list, titleOf() and create() only ever look up routes from the title table.
 */
#include "PageRegistry.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vantle {

namespace {
const QHash<QString, QString> &titles() {
    static const QHash<QString, QString> t{
        {QStringLiteral("/hosts"), QStringLiteral("主机列表")},
        {QStringLiteral("/term"), QStringLiteral("终端")},
        {QStringLiteral("/note"), QStringLiteral("笔记")},
        {QStringLiteral("/setting"), QStringLiteral("设置")},
        {QStringLiteral("/command_market"), QStringLiteral("命令市场")},
        {QStringLiteral("/login"), QStringLiteral("登录")},
    };
    return t;
}

QWidget *emptyPage(const QString &title) {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *label = new QLabel(title, page);
    label->setObjectName(QStringLiteral("pageTitle"));
    QFont font = label->font();
    font.setPointSize(18);
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    layout->addStretch();
    return page;
}
} // namespace

PageRegistry &PageRegistry::instance() {
    static PageRegistry registry;
    return registry;
}

void PageRegistry::registerPage(const QString &route, Factory factory) {
    // Registering the same route again replaces the earlier factory.
    m_factories.insert(route, std::move(factory));
}

QString PageRegistry::resolve(const QString &route) {
    // A route outside the table, such as "/foo", becomes "/hosts", so a factory registered under
    // such a route is never reached.
    return titles().contains(route) ? route : QStringLiteral("/hosts");
}

QString PageRegistry::titleOf(const QString &route) { return titles().value(resolve(route)); }

QWidget *PageRegistry::create(const QString &route) const {
    const QString resolved = resolve(route);
    if (auto it = m_factories.constFind(resolved); it != m_factories.constEnd())
        return (*it)();
    // No factory for a known route: the fallback page is created without a parent, so the caller
    // takes ownership of it.
    return emptyPage(titleOf(resolved));
}

} // namespace vantle
