#include "UserServiceLogic.h"

#include <QPointer>

namespace vantle {

UserServiceLogic::UserServiceLogic()
    : m_state(&Registry::instance().putNew<UserState>()) {}

void UserServiceLogic::onInit() {
    if (!m_box.open())
        return;
    const QList<UserModelPtr> users = m_box.all();
    if (users.isEmpty())
        return;
    m_state->user.set(users.first());
    fetchUser();
}

Result<void> UserServiceLogic::addUser(const UserModelPtr &user) {
    if (auto put = m_box.put(user->id.value_or(QString()), user); !put)
        return put;
    m_state->user.set(user);
    return {};
}

Result<void> UserServiceLogic::deleteUser(const UserModelPtr &user) {
    if (auto removed = m_box.remove(user->id.value_or(QString())); !removed)
        return removed;
    m_state->user.set(nullptr);
    return {};
}

QCoro::Task<> UserServiceLogic::fetchUser() {
    if (!m_fetcher)
        co_return;
    QPointer<UserServiceLogic> self(this);
    const UserModelPtr asking = m_state->user.value();
    std::optional<Json> reply = co_await m_fetcher();
    if (!self || !reply || !reply->is_object())
        co_return;
    // An answer for an account that has signed out (or been replaced) meanwhile is stale: storing
    // it would sign the user back in.
    const UserModelPtr current = m_state->user.value();
    if (!current || !asking || current->token != asking->token)
        co_return;
    auto success = reply->find("success");
    auto data = reply->find("data");
    if (success == reply->end() || *success != true || data == reply->end())
        co_return;
    auto user = UserModel::fromJson(*data);
    if (!user) {
        qWarning("Account details from the cloud service cannot be read: %s",
                 qPrintable(user.error()));
        co_return;
    }
    // An answer without the token keeps the one the account signed in with.
    if (!(*user)->token || (*user)->token->isEmpty())
        (*user)->token = current->token;
    // The one stored account: an earlier record under another id goes.
    const QString id = (*user)->id.value_or(QString());
    if (current->id.value_or(QString()) != id)
        if (auto removed = m_box.remove(current->id.value_or(QString())); !removed)
            qWarning("The earlier account record cannot be removed: %s",
                     qPrintable(removed.error()));
    if (auto put = m_box.put(id, *user); !put)
        co_return;
    m_state->user.set(*user);
}

} // namespace vantle
