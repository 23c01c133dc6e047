#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace vantle {

// The pages of the page area by route. Features register their page; a route whose page is not
// built yet shows an empty page with its title.
class PageRegistry {
public:
    using Factory = std::function<QWidget *()>;

    static PageRegistry &instance();
    void registerPage(const QString &route, Factory factory);
    // The page for the route; unknown routes show the host list.
    QWidget *create(const QString &route) const;
    static QString resolve(const QString &route);
    static QString titleOf(const QString &route);

private:
    QHash<QString, Factory> m_factories;
};

} // namespace vantle
