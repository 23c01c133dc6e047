/*
 * Registers the compiled-in resource file once, however often it is asked.
 */
#include "Resources.h"

#include <QtGlobal>

static void initResourcesOnce() { Q_INIT_RESOURCE(resources); }

namespace vantle {

void initUiResources() {
    static const bool done = [] {
        initResourcesOnce();
        return true;
    }();
    (void)done;
}

} // namespace vantle
