#pragma once

#include "model/CertificateModel.h"

#include <QWidget>

class QVBoxLayout;

namespace vantle {

class NewDialog;

// The host editor's private-key management: the keys with their lengths, added, edited and
// deleted directly in the certificate service.
class CertificatePage : public QWidget {
    Q_OBJECT
public:
    explicit CertificatePage(QWidget *parent = nullptr);

    // The dialogs, returned for callers that drive them.
    NewDialog *openAddDialog();
    // Deletes at once, or asks first when hosts still use it (saying how many).
    void deleteCertificate(const QString &certificateId);
    NewDialog *openEditDialog(const QString &certificateId);

private:
    void rebuild();
    QWidget *certificateRow(const CertificateModelPtr &certificate);
    NewDialog *openDialog(const CertificateModelPtr &certificate);

    QVBoxLayout *m_rows;
};

} // namespace vantle
