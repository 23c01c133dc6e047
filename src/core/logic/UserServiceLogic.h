#pragma once

#include "logic/RecordBox.h"
#include "model/UserModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vantle {

class UserState : public QObject {
    Q_OBJECT
public:
    // The signed-in account, or null when signed out.
    Reactive<UserModelPtr> user;
};

// The signed-in account of the box "user". None of its operations starts the cloud sync.
class UserServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "user";

    // Asks the cloud service for the account's details; gives the reply envelope, or nothing
    // when the request failed. Installed by the HTTP service.
    using Fetcher = std::function<QCoro::Task<std::optional<Json>>()>;

    UserServiceLogic();
    void onInit() override;
    UserState &state() const { return *m_state; }

    Result<void> addUser(const UserModelPtr &user);
    Result<void> deleteUser(const UserModelPtr &user);
    // Refreshes the account from the cloud service; a reply without success changes nothing.
    QCoro::Task<> fetchUser();
    bool isLogin() const { return m_state->user.value() != nullptr; }

    void setFetcher(Fetcher fetcher) { m_fetcher = std::move(fetcher); }

private:
    UserState *m_state;
    RecordBox<UserModel> m_box{QLatin1String(kBoxName)};
    Fetcher m_fetcher;
};

} // namespace vantle
