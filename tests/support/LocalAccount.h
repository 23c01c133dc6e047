#pragma once

// Local accounts the test servers need (a login for sshd, the owner of a PostgreSQL cluster).

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vantle::test {

// Makes sure the local account `name` exists: when it is missing, runs `useradd` with
// `useraddArguments` and the name, then sets `password` when one is given. Test programs run
// in parallel: one creates the account under a lock in /tmp while the others wait for it. Only
// root can create one; false with the reason in `error` when it is missing and cannot be made.
bool ensureLocalAccount(const QString &name, const QStringList &useraddArguments,
                        const QByteArray &password, QString *error);

} // namespace vantle::test
