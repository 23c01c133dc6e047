#pragma once

#include "logic/RecordBox.h"
#include "model/CertificateModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

namespace vantle {

class CertificateState : public QObject {
    Q_OBJECT
public:
    Reactive<QList<CertificateModelPtr>> certificates;
    // One fresh key per certificate, replaced whenever the list changes.
    Reactive<QList<quint64>> viewKeys;
};

// Private keys of the box "certificates".
class CertificateServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "certificates";

    CertificateServiceLogic();
    void onInit() override;
    CertificateState &state() const { return *m_state; }

    QList<CertificateModelPtr> allCertificates() const { return m_box.all(); }
    Result<void> addCertificate(const CertificateModelPtr &certificate);
    // Raises the given record's own version by one.
    Result<void> updateCertificate(const CertificateModelPtr &certificate);
    // Leaves hosts that name the key as they are.
    Result<void> deleteCertificate(const QString &id);
    CertificateModelPtr getCertificateById(const QString &id) const;

private:
    void reload();

    CertificateState *m_state;
    RecordBox<CertificateModel> m_box{QLatin1String(kBoxName)};
};

} // namespace vantle
