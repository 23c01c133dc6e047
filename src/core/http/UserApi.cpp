/*
 * Account endpoint wrappers: each one turns its text arguments into a query, a JSON body or a
 * form, and hands one call on the HTTP service to callService, returning the task it yields. The
 * two local helpers pick GET with a query or POST with a JSON body. login alone builds its call
 * directly. Every argument passes through jsonText before it goes into a request.
 */
#include "UserApi.h"

#include "ApiCall.h"

namespace vantle::UserApi {

using Internal::callService;

namespace {
// Turns the Latin-1 path into text and moves the query into the service's GET; without a query the
// default-constructed Json is sent.
QCoro::Task<std::optional<Json>> get(const char *path, Json query = {}) {
    return callService([&](HttpService &service) {
        return service.get(QString::fromLatin1(path), std::move(query));
    });
}

// Same as get, but the body goes out as JSON through postJson.
QCoro::Task<std::optional<Json>> post(const char *path, Json body) {
    return callService([&](HttpService &service) {
        return service.postJson(QString::fromLatin1(path), std::move(body));
    });
}
} // namespace

QCoro::Task<std::optional<Json>> getUserInfo() {
    return get("/user");
}

QCoro::Task<std::optional<Json>> login(const QString &name, const QString &pwd) {
    // The only call that sends a multipart form instead of JSON; postForm is given just the two
    // fields, name and pwd.
    return callService([&](HttpService &service) {
        return service.postForm(Json{{"name", jsonText(name)}, {"pwd", jsonText(pwd)}});
    });
}

QCoro::Task<std::optional<Json>> registerUser(const QString &name, const QString &pwd,
                                              const QString &email, const QString &emailCode) {
    // The email and its emailed code travel in the same JSON body as the name and password.
    return post("/user/register/pro", Json{{"name", jsonText(name)},
                                           {"pwd", jsonText(pwd)},
                                           {"email", jsonText(email)},
                                           {"emailCode", jsonText(emailCode)}});
}

QCoro::Task<std::optional<Json>> sendEmailCode(const QString &email) {
    // The address goes in the query string, not in a body.
    return get("/user/email-code", Json{{"email", jsonText(email)}});
}

QCoro::Task<std::optional<Json>> updateEmail(const QString &email, const QString &code,
                                             const QString &newEmail, const QString &newCode) {
    // Both the current address with its code and the new address with its own code are sent
    // together in one body.
    return post("/user/update-email", Json{{"email", jsonText(email)},
                                           {"code", jsonText(code)},
                                           {"newEmail", jsonText(newEmail)},
                                           {"newCode", jsonText(newCode)}});
}

QCoro::Task<std::optional<Json>> updatePwd(const QString &password, const QString &email,
                                           const QString &code) {
    return post("/user/update-pwd", Json{{"password", jsonText(password)},
                                         {"email", jsonText(email)},
                                         {"code", jsonText(code)}});
}

QCoro::Task<std::optional<Json>> getFriendsLogo() {
    return get("/friends");
}

QCoro::Task<std::optional<Json>> getGroupQrcode() {
    return get("/groups_qrcode");
}

QCoro::Task<std::optional<Json>> getClouds() {
    return get("/synV2");
}

} // namespace vantle::UserApi
