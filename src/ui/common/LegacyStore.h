#pragma once

// After the one-time import of the earlier version's store, its file still holds every password
// and private key in plain text: the user is told where it is and may remove it.

#include <QString>

class QWidget;

namespace vantle {

class NewDialog;

// Runs the import of the earlier version's store (registering its reader); when it has just
// imported a store completely, asks over anchor's window whether to remove the store's file.
void runLegacyImport(QWidget *anchor);

// Asks whether to remove the imported store at path: "删除" removes that file and nothing else,
// "取消" keeps it.
NewDialog *offerLegacyStoreRemoval(const QString &path, QWidget *anchor);

} // namespace vantle
