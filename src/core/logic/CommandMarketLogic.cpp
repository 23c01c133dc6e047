/*
 * Loads the command market's classes and pages of commands from the cloud service into shared
 * state, reading each answer strictly. Page loads run one at a time: while the state's loading
 * flag is set, a new call only marks the query as changed, and the running loop then fetches
 * again. Changing the class, keyword or page sets the state first and then loads. A change of
 * account clears the shown list and reloads it. Both loads check a QPointer after awaiting, since
 * the object may be gone when the answer arrives.
 */
#include "CommandMarketLogic.h"

#include "http/CommandMarketApi.h"
#include "logic/UserServiceLogic.h"
#include "util/Console.h"
#include "util/Notifier.h"

#include <QPointer>

namespace vantle {

namespace {

// An absent or null member counts as not given: the call succeeds unless the member is required,
// and *out is left untouched. A present value of the wrong JSON type fails even when the member is
// optional. Any T other than text or bool is read as an integer, so 3.0 fails.
template<typename T>
bool read(const Json &json, const char *key, T *out, bool required) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return !required;
    if constexpr (std::is_same_v<T, QString>) {
        if (!it->is_string())
            return false;
        *out = QString::fromStdString(it->get<std::string>());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return false;
        *out = it->get<bool>();
    } else {
        if (!it->is_number_integer())
            return false;
        *out = it->get<qint64>();
    }
    return true;
}

} // namespace

Result<CommandMarketClassModel> CommandMarketClassModel::fromJson(const Json &json) {
    CommandMarketClassModel c;
    // Both id and name must be present.
    if (!json.is_object() || !read(json, "id", &c.id, true) || !read(json, "name", &c.name, true))
        return fail(QStringLiteral("a command class cannot be read"));
    return c;
}

Result<CommandMarketModel> CommandMarketModel::fromJson(const Json &json) {
    CommandMarketModel m;
    // Only userId, title and remark may be missing. Every other member must be there with the
    // right type, or the whole command is refused.
    const bool ok = json.is_object() && read(json, "id", &m.id, true) &&
                    read(json, "parentId", &m.parentId, true) && read(json, "userId", &m.userId, false) &&
                    read(json, "classId", &m.classId, true) && read(json, "title", &m.title, false) &&
                    read(json, "remark", &m.remark, false) && read(json, "content", &m.content, true) &&
                    read(json, "share", &m.share, true) && read(json, "score", &m.score, true) &&
                    read(json, "useNum", &m.useNum, true) && read(json, "likeNum", &m.likeNum, true) &&
                    read(json, "createTime", &m.createTime, true) &&
                    read(json, "updateTime", &m.updateTime, true) &&
                    read(json, "deleted", &m.deleted, true) &&
                    read(json, "commandClassName", &m.commandClassName, true) &&
                    read(json, "like", &m.like, true) && read(json, "use", &m.use, true) &&
                    read(json, "myself", &m.myself, true) && read(json, "userName", &m.userName, true) &&
                    read(json, "syncCommandId", &m.syncCommandId, true);
    if (!ok)
        return fail(QStringLiteral("a market command cannot be read"));
    return m;
}

namespace {

// Who the market answers for: the marks "myself" and "use" of each command are that account's.
QString accountOf(const UserModelPtr &user) {
    if (!user)
        return QString();
    // The id is preferred, then the name, then "?". With no user at all, the account is empty
    // text.
    return user->id.value_or(user->name.value_or(QStringLiteral("?")));
}

} // namespace

void CommandMarketLogic::onInit() {
    UserState &user = Registry::instance().putNew<UserState>();
    // The account is taken before subscribing, so only a later change of account reloads.
    m_account = accountOf(user.user.value());
    user.user.subscribe(this, [this, &user] {
        const QString account = accountOf(user.user.value());
        // An update of the user that keeps the same account reloads nothing.
        if (account == m_account)
            return;
        m_account = account;
        // The previous account's list must not stay on screen, even when the new request fails.
        m_state->hoveredCommand.set(QString());
        m_state->records.set({});
        // The page, class and keyword stay as they were for the new account.
        loadMoreCommandMarket();
    });
    loadMoreCommandMarket();
    loadCommandMarketClass();
}

QCoro::Task<> CommandMarketLogic::loadCommandMarketClass() {
    QPointer<CommandMarketLogic> self(this);
    const std::optional<Json> answer = co_await CommandMarketApi::listCommandMarketClass();
    if (!self)
        co_return;
    if (!answer) {
        m_state->error.set(QStringLiteral("无法连接云服务，请检查服务器地址"));
        co_return;
    }
    consoleLine(jsonToString(*answer));
    QList<CommandMarketClassModel> classes;
    // success must be exactly the JSON true; a string "true" or the number 1 counts as unreadable.
    bool readable = answer->is_object() && answer->value("success", Json(false)) == Json(true);
    const auto data = readable ? answer->find("data") : answer->end();
    readable = readable && data != answer->end() && data->is_array();
    if (readable) {
        for (const Json &element : *data) {
            // Each class becomes a button: a service that lists more is cut short.
            if (classes.size() >= kMaxClasses)
                break;
            const Result<CommandMarketClassModel> c = CommandMarketClassModel::fromJson(element);
            if (!c) {
                // One unreadable class discards all of them.
                readable = false;
                break;
            }
            classes.append(*c);
        }
    }
    if (!readable) {
        showToastFlat(QStringLiteral("失败"), QStringLiteral("命令分类加载失败，请稍后重试"),
                      QStringLiteral("error"));
        classes.clear();
    }
    // The fixed classes 0 and 1 are added only when the service gave at least one class, so a
    // failure or an empty answer shows no class buttons.
    if (!classes.isEmpty()) {
        classes.prepend({1, QStringLiteral("我上传的")});
        classes.prepend({0, QStringLiteral("全部")});
    }
    m_state->classes.set(classes);
}

QCoro::Task<> CommandMarketLogic::loadMoreCommandMarket() {
    if (m_state->loading.value()) {
        // Asked for again when the running request ends, with the query as it is then.
        m_queryChanged = true;
        co_return;
    }
    QPointer<CommandMarketLogic> self(this);
    m_state->loading.set(true);
    // Each turn reads the query afresh from the state. A continue still tests m_queryChanged, so
    // an error ends the loop unless a new query arrived in the meantime.
    do {
        m_queryChanged = false;
        const qint64 current = m_state->current.value();
        const qint64 size = m_state->size.value();
        const qint64 share = 1;
        const QString keyword = m_state->keyword.value();
        const qint64 classId = m_state->classId.value();
        const std::optional<Json> answer =
            co_await CommandMarketApi::pageCommandMarket(current, size, share, keyword, classId);
        // Once the object is gone, nothing more is touched.
        if (!self)
            co_return;
        if (!answer) {
            // A failed connection keeps the records already shown.
            m_state->error.set(QStringLiteral("无法连接云服务，请检查服务器地址"));
            continue;
        }
        // The service's own message is shown when it is text; otherwise a general one is shown.
        if (!answer->is_object() || answer->value("success", Json(false)) != Json(true)) {
            const auto message = answer->is_object() ? answer->find("message") : answer->end();
            m_state->error.set(message != answer->end() && message->is_string()
                                   ? QString::fromStdString(message->get<std::string>())
                                   : QStringLiteral("命令市场暂时无法使用"));
            continue;
        }
        const auto data = answer->find("data");
        const auto records = data != answer->end() && data->is_object() ? data->find("records") : answer->end();
        if (data == answer->end() || !data->is_object() || records == data->end() || !records->is_array()) {
            m_state->error.set(QStringLiteral("命令市场返回的数据无法读取"));
            continue;
        }
        QList<CommandMarketModel> list;
        bool readable = true;
        for (const Json &element : *records) {
            // A page holds what was asked for; more would each become a card.
            if (list.size() >= std::max<qint64>(size, 1))
                break;
            const Result<CommandMarketModel> m = CommandMarketModel::fromJson(element);
            if (!m) {
                readable = false;
                break;
            }
            list.append(*m);
        }
        if (!readable) {
            m_state->error.set(QStringLiteral("命令市场返回的数据无法读取"));
            continue;
        }
        // Reaching this point clears any earlier error.
        m_state->error.set(QString());
        const auto total = data->find("total");
        // An empty result has no pages: its buttons go too.
        m_state->total.set(list.isEmpty() ? 0
                           : total != data->end() && total->is_number_integer() ? total->get<qint64>()
                                                                                 : m_state->total.value());
        m_state->records.set(list);
    } while (m_queryChanged);
    // loading is cleared only after the loop, so requests arriving meanwhile never run alongside
    // it.
    m_state->loading.set(false);
}

void CommandMarketLogic::selectByClassId(qint64 id) {
    // Choosing a class restarts at page 1 with 20 commands per page.
    m_state->current.set(1);
    m_state->size.set(20);
    m_state->classId.set(id);
    loadMoreCommandMarket();
}

void CommandMarketLogic::searchCommandMarket(const QString &text) {
    m_state->keyword.set(text);
    // A new keyword keeps the class and the page size.
    m_state->current.set(1);
    loadMoreCommandMarket();
}

void CommandMarketLogic::jumpToPage(qint64 page) {
    // Pages outside 1 to totalPages are ignored. The list is cleared before the load so that old
    // cards do not show under the new page number.
    if (page < 1 || page > m_state->totalPages())
        return;
    m_state->current.set(page);
    m_state->records.set({});
    loadMoreCommandMarket();
}

// In the result, 0 marks a gap. Pages within 3 of c are listed, with the first and last pages
// added, and a gap before or after them when pages are skipped. Example: c=7, t=20 gives 1, 0, 4
// to 10, 0, 20; c=5, t=8 gives 1 to 8 with no gap.
QList<qint64> CommandMarketLogic::pageButtons(qint64 c, qint64 t) {
    QList<qint64> buttons;
    if (t <= 0)
        return buttons;
    if (c > 4) {
        buttons << 1;
        if (c > 5)
            buttons << 0;
    }
    for (qint64 page = std::max<qint64>(1, c - 3); page <= std::min(t, c + 3); ++page)
        buttons << page;
    // The last page is added only when it lies beyond c + 3, and the gap only when pages lie
    // between c + 3 and the last page.
    if (c < t - 3) {
        if (c < t - 4)
            buttons << 0;
        buttons << t;
    }
    return buttons;
}

} // namespace vantle
