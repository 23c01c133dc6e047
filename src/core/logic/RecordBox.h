#pragma once

#include "store/Box.h"
#include "store/HiveHelper.h"
#include "util/ErrorLog.h"
#include "util/Result.h"

#include <QList>
#include <QString>
#include <memory>

namespace vantle {

// A service's handle on its box: opened once through HiveHelper, records of one kind.
template<typename T>
class RecordBox {
public:
    explicit RecordBox(QString name)
        : m_name(std::move(name)) {}

    // Opens the box on first use; a failure goes to the error log once and is returned.
    Result<Box *> open() {
        if (m_box)
            return m_box;
        auto opened = HiveHelper::instance().openBox(m_name);
        if (!opened) {
            reportBackgroundError(opened.error());
            return fail(opened.error());
        }
        m_box = *opened;
        return m_box;
    }

    bool isOpen() const { return m_box != nullptr; }

    QList<std::shared_ptr<T>> all() const {
        return m_box ? m_box->template records<T>() : QList<std::shared_ptr<T>>();
    }

    Result<void> put(const QString &key, const std::shared_ptr<T> &record) {
        auto box = open();
        if (!box)
            return fail(box.error());
        return (*box)->put(key, BoxValue(record));
    }

    Result<void> remove(const QString &key) {
        auto box = open();
        if (!box)
            return fail(box.error());
        return (*box)->remove(key);
    }

private:
    QString m_name;
    Box *m_box = nullptr;
};

template<typename T, typename Pred>
std::shared_ptr<T> findFirst(const QList<std::shared_ptr<T>> &list, Pred pred) {
    for (const auto &item : list)
        if (pred(*item))
            return item;
    return nullptr;
}

template<typename T>
std::shared_ptr<T> findById(const QList<std::shared_ptr<T>> &list, const QString &id) {
    return findFirst(list, [&](const T &item) { return item.id == id; });
}

} // namespace vantle
