/*
 * Keeps the single status record of its box and mirrors it into a shared reactive state. onInit
 * reads the record or creates it, and each change writes a modified copy before publishing it. The
 * state object is registered in the constructor, so it exists before onInit runs. skipVersion
 * reads only that state, never the box.
 */
#include "ActiveStatusServiceLogic.h"

namespace vantle {

ActiveStatusServiceLogic::ActiveStatusServiceLogic()
    : m_state(&Registry::instance().putNew<ActiveStatusState>()) {}

void ActiveStatusServiceLogic::onInit() {
    // When the box cannot be opened, nothing is created and the state stays as it was.
    if (!m_box.open())
        return;
    ActiveStatusModelPtr status;
    const QList<ActiveStatusModelPtr> stored = m_box.all();
    // An empty box gets a fresh record under key "1". A failed write is only reported in the
    // background, and the unsaved record is still shown.
    if (stored.isEmpty()) {
        status = std::make_shared<ActiveStatusModel>();
        status->id = QLatin1String(kKey);
        status->noticeRead = QString();
        if (auto put = m_box.put(status->id, status); !put)
            reportBackgroundError(put.error());
    } else {
        // If several records are stored, only the first is used.
        status = stored.first();
    }
    // A status already present in the state is kept rather than replaced.
    if (!m_state->status.value())
        m_state->status.set(status);
}

template<typename Change>
Result<void> ActiveStatusServiceLogic::change(Change &&apply) {
    auto box = m_box.open();
    if (!box)
        return fail(box.error());
    const QList<ActiveStatusModelPtr> stored = m_box.all();
    // A copy: the stored record and the shown state change only once the write has succeeded.
    ActiveStatusModelPtr status =
        stored.isEmpty() ? nullptr : std::make_shared<ActiveStatusModel>(*stored.first());
    if (!status) {
        status = std::make_shared<ActiveStatusModel>();
        status->id = QLatin1String(kKey);
        status->noticeRead = QString();
    }
    apply(*status);
    if (auto put = m_box.put(status->id, status); !put)
        return put;
    m_state->status.set(status);
    return {};
}

Result<void> ActiveStatusServiceLogic::noticeRead(const QString &noticeId) {
    return change([&](ActiveStatusModel &status) { status.noticeRead = noticeId; });
}

Result<void> ActiveStatusServiceLogic::updateSkipVersion(qint64 version) {
    return change([&](ActiveStatusModel &status) { status.skipVersion = version; });
}

qint64 ActiveStatusServiceLogic::skipVersion() const {
    const ActiveStatusModelPtr status = m_state->status.value();
    // Returns 0 both when no record is loaded and when the record holds no skipped version.
    return status ? status->skipVersion.value_or(0) : 0;
}

} // namespace vantle
