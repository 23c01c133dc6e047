#pragma once

#include "model/RecordCodec.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// The account endpoints of the cloud service, through the process-wide HTTP service. Each
// yields the decoded answer envelope, or none on failure.
namespace vantle::UserApi {

// GET "/user": the signed-in account in "data".
QCoro::Task<std::optional<Json>> getUserInfo();
// POST "/user/login", multipart form "name", "pwd": the account with its token in "data".
QCoro::Task<std::optional<Json>> login(const QString &name, const QString &pwd);
// POST "/user/register/pro", JSON "name", "pwd", "email", "emailCode". ("register" is a
// reserved word in C++.)
QCoro::Task<std::optional<Json>> registerUser(const QString &name, const QString &pwd,
                                              const QString &email, const QString &emailCode);
// GET "/user/email-code", query "email".
QCoro::Task<std::optional<Json>> sendEmailCode(const QString &email);
// POST "/user/update-email", JSON "email", "code", "newEmail", "newCode".
QCoro::Task<std::optional<Json>> updateEmail(const QString &email, const QString &code,
                                             const QString &newEmail, const QString &newCode);
// POST "/user/update-pwd", JSON "password", "email", "code".
QCoro::Task<std::optional<Json>> updatePwd(const QString &password, const QString &email,
                                           const QString &code);
// GET "/friends".
QCoro::Task<std::optional<Json>> getFriendsLogo();
// GET "/groups_qrcode".
QCoro::Task<std::optional<Json>> getGroupQrcode();
// GET "/synV2": the list of cloud backups.
QCoro::Task<std::optional<Json>> getClouds();

} // namespace vantle::UserApi
