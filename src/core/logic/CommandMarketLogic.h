#pragma once

// The command market's state and its requests: the classes, one page of shared commands by
// class and keyword, and the page buttons.

#include "model/RecordCodec.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"
#include "util/Result.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace vantle {

struct CommandMarketClassModel {
    qint64 id = 0;
    QString name;
    static Result<CommandMarketClassModel> fromJson(const Json &json);
    bool operator==(const CommandMarketClassModel &) const = default;
};

struct CommandMarketModel {
    QString id;
    qint64 parentId = 0;
    qint64 userId = 0;
    qint64 classId = 0;
    QString title;
    QString remark;
    QString content;
    qint64 share = 0;
    qint64 score = 0;
    qint64 useNum = 0;
    qint64 likeNum = 0;
    QString createTime;
    QString updateTime;
    qint64 deleted = 0;
    QString commandClassName;
    bool like = false;
    bool use = false;
    bool myself = false;
    QString userName;
    QString syncCommandId;
    static Result<CommandMarketModel> fromJson(const Json &json);
    bool operator==(const CommandMarketModel &) const = default;
};

class CommandMarketState : public QObject {
    Q_OBJECT
public:
    Reactive<QString> keyword;
    Reactive<bool> loading{false};
    Reactive<qint64> classId{0};
    Reactive<QList<CommandMarketModel>> records;
    Reactive<QList<CommandMarketClassModel>> classes;
    Reactive<QString> hoveredCommand; // the id of the card under the pointer
    Reactive<qint64> current{1};
    Reactive<qint64> size{20};
    Reactive<qint64> total{0};
    // Why the last request for classes or a page brought nothing; empty after a good answer.
    Reactive<QString> error;

    // Without an overflow for any total the service may send.
    qint64 totalPages() const {
        const qint64 perPage = qMax<qint64>(size.value(), 1);
        return total.value() <= 0 ? 0 : (total.value() - 1) / perPage + 1;
    }
};

class CommandMarketLogic : public Controller {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxClasses = 100;
    CommandMarketLogic() : m_state(&Registry::instance().putNew<CommandMarketState>()) {}
    void onInit() override;
    CommandMarketState &state() const { return *m_state; }

    QCoro::Task<> loadCommandMarketClass();
    // Replaces the records with the page the query asks for. A query changed while a request
    // runs is asked for again when it ends.
    QCoro::Task<> loadMoreCommandMarket();
    void selectByClassId(qint64 id);
    void searchCommandMarket(const QString &text);
    void jumpToPage(qint64 page);

    // The page buttons for the current page c of t: numbers, with 0 standing for "...".
    static QList<qint64> pageButtons(qint64 current, qint64 totalPages);

private:
    CommandMarketState *m_state;
    bool m_queryChanged = false;
    QString m_account; // the signed-in account the records were asked for; empty when none
};

} // namespace vantle
