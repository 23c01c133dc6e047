// Bytes a broken or hostile cloud service could answer, read the way the client reads them: the
// envelope through the bounded JSON reader, then its "data" through each decoder the client
// applies to an answer: the account, the backup list (with each backup's time and counts), the
// command market's classes and page (with the page buttons its total gives), the community QR
// codes and partner links, and the version reply's members. Each must give a value or a failure
// that says why; any crash or sanitizer finding is a bug.

#include "http/CloudSync.h"
#include "logic/CommandMarketLogic.h"
#include "model/CommunityModels.h"
#include "model/UserModel.h"
#include "util/BoundedJson.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vantle;

namespace {

template<typename T>
void failureSaysWhy(const Result<T> &result) {
    if (!result.ok() && result.error().isEmpty())
        std::abort();
}

QString textOf(const Json &object, const char *key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string()
               ? QString::fromStdString(member->get<std::string>())
               : QString();
}

void readAccount(const Json &data) {
    const auto user = UserModel::fromJson(data);
    failureSaysWhy(user);
    if (user) {
        (void)(*user)->toString();
        (void)(*user)->toJson().dump();
    }
}

void readBackups(const Json &data) {
    if (!data.is_array())
        return;
    for (const Json &element : data) {
        const Result<SynV2> snapshot = SynV2::fromJson(element);
        failureSaysWhy(snapshot);
        if (!snapshot)
            return;
        (void)snapshot->backupTime();
        for (const char *member : {"hosts", "commands", "notes", "size"})
            (void)snapshot->count(member);
    }
}

void readMarketClasses(const Json &data) {
    if (!data.is_array())
        return;
    qsizetype taken = 0;
    for (const Json &element : data) {
        if (taken++ >= CommandMarketLogic::kMaxClasses)
            break;
        failureSaysWhy(CommandMarketClassModel::fromJson(element));
    }
}

// One market page as the market logic takes it: at most the page size of records, then the
// total, which gives the page buttons.
void readMarketPage(const Json &data, CommandMarketState &state) {
    if (!data.is_object())
        return;
    const auto records = data.find("records");
    if (records == data.end() || !records->is_array())
        return;
    const qint64 size = state.size.value();
    qsizetype count = 0;
    for (const Json &element : *records) {
        if (count >= std::max<qint64>(size, 1))
            break;
        const Result<CommandMarketModel> m = CommandMarketModel::fromJson(element);
        failureSaysWhy(m);
        if (!m)
            return;
        ++count;
    }
    const auto total = data.find("total");
    state.total.set(count == 0                                                   ? 0
                    : total != data.end() && total->is_number_integer() ? total->get<qint64>()
                                                                        : state.total.value());
    // The page buttons at the first and the last page.
    const qint64 pages = state.totalPages();
    (void)CommandMarketLogic::pageButtons(1, pages);
    (void)CommandMarketLogic::pageButtons(pages, pages);
}

void readVersion(const Json &data) {
    if (!data.is_object())
        return;
    const auto versNum = data.find("versNum");
    if (versNum != data.end() && versNum->is_number_integer())
        (void)versNum->get<qint64>();
    (void)textOf(data, "downUrl");
    (void)textOf(data, "sha256");
    (void)textOf(data, "note").left(10000);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CommandMarketState market;
    const char *text = reinterpret_cast<const char *>(data);
    const Json answer = parseBoundedJson<Json>(text, text + size);
    if (answer.is_discarded() || !answer.is_object())
        return 0;
    (void)textOf(answer, "message");
    (void)textOf(answer, "code");
    (void)(answer.value("success", Json(false)) == Json(true));
    const auto found = answer.find("data");
    if (found == answer.end())
        return 0;
    const Json &payload = *found;
    readAccount(payload);
    readBackups(payload);
    readMarketClasses(payload);
    readMarketPage(payload, market);
    failureSaysWhy(qrCodesFromJson(payload));
    failureSaysWhy(friendsFromJson(payload));
    readVersion(payload);
    return 0;
}
