/*
 * A page change selects the menu item, then routes to "/" plus that key.
 */
#include "MenuLogic.h"

#include "IndexLogic.h"

namespace vantle {

void goToPage(const QString &key) {
    Registry::instance().putNew<MenuLogic>().selectMenu(key);
    Registry::instance().putNew<IndexLogic>().navigate(QLatin1Char('/') + key);
}

} // namespace vantle
