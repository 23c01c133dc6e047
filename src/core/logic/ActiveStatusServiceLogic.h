#pragma once

#include "logic/RecordBox.h"
#include "model/ActiveStatusModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

namespace vantle {

class ActiveStatusState : public QObject {
    Q_OBJECT
public:
    Reactive<ActiveStatusModelPtr> status;
};

// The one status record "1" of the box "activeStatus".
class ActiveStatusServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "activeStatus";
    static constexpr const char *kKey = "1";

    ActiveStatusServiceLogic();
    void onInit() override;
    ActiveStatusState &state() const { return *m_state; }

    Result<void> noticeRead(const QString &noticeId);
    Result<void> updateSkipVersion(qint64 version);
    // The version the user chose to skip; 0 when none.
    qint64 skipVersion() const;

private:
    template<typename Change>
    Result<void> change(Change &&apply);

    ActiveStatusState *m_state;
    RecordBox<ActiveStatusModel> m_box{QLatin1String(kBoxName)};
};

} // namespace vantle
