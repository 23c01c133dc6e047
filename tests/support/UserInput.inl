#pragma once

#include "AsyncWait.h"

#include <QApplication>
#include <QWidget>

namespace vantle::test {

template<typename T>
T *waitForWindow(std::chrono::milliseconds limit) {
    T *found = nullptr;
    waitUntil([&found] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
                found = t;
        return found != nullptr;
    }, limit);
    return found;
}

} // namespace vantle::test
