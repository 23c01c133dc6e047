/*
 * Stores certificates in their box and republishes the whole list from the box after each write.
 * Publishing the list regenerates the view keys through the subscription made in the constructor.
 */
#include "CertificateServiceLogic.h"

#include "logic/AutoSync.h"
#include "logic/ViewKeys.h"

namespace vantle {

CertificateServiceLogic::CertificateServiceLogic()
    : m_state(&Registry::instance().putNew<CertificateState>()) {
    // Each time the list is published, one fresh key is made per record, so the keys always match
    // the list's length.
    m_state->certificates.subscribe(this, [this] {
        m_state->viewKeys.set(freshViewKeys(m_state->certificates.value().size()));
    });
}

void CertificateServiceLogic::onInit() {
    if (m_box.open())
        reload();
}

void CertificateServiceLogic::reload() {
    m_state->certificates.set(m_box.all());
}

Result<void> CertificateServiceLogic::addCertificate(const CertificateModelPtr &certificate) {
    if (auto put = m_box.put(certificate->id, certificate); !put)
        return put;
    reload();
    autoSyncCloud();
    return {};
}

Result<void> CertificateServiceLogic::updateCertificate(const CertificateModelPtr &certificate) {
    // The version is raised on the caller's own object before the write, so it stays raised even
    // when the write fails.
    certificate->version += 1;
    if (auto put = m_box.put(certificate->id, certificate); !put)
        return put;
    reload();
    autoSyncCloud();
    return {};
}

Result<void> CertificateServiceLogic::deleteCertificate(const QString &id) {
    if (auto removed = m_box.remove(id); !removed)
        return removed;
    // Unlike add and update, a delete does not start the automatic upload.
    reload();
    return {};
}

CertificateModelPtr CertificateServiceLogic::getCertificateById(const QString &id) const {
    return findById(m_state->certificates.value(), id);
}

} // namespace vantle
