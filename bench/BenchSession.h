#pragma once

// What the end-to-end session benchmarks share: a private home, the private OpenSSH server with
// a plain key for OpenSSH's own programs, the record store, a saved host for that server, and a
// terminal view of 120x40 cells on screen.

#include "SshdFixture.h"
#include "logic/RecordServices.h"
#include "model/HostModel.h"
#include "session/TermModel.h"
#include "store/HiveHelper.h"
#include "term/TermView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <qcoro/qcorotask.h>

namespace vantle::bench {

// HOME and the XDG folders point into the temporary folder.
inline void useHome(const QTemporaryDir &home) {
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
}

// Starts the server and gives the path of a plain key for OpenSSH's programs, or "" after
// printing why the server did not start.
inline QString startServer(test::SshdFixture &server, const QString &home) {
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "server: %s\n", qPrintable(error));
        return {};
    }
    return server.addPlainKey(home);
}

// The record store inside the home and its services; host keys are accepted once, unasked.
inline void openStore(const QString &home) {
    QDir().mkpath(home + QStringLiteral("/store"));
    (void)HiveHelper::instance().initAt(home + QStringLiteral("/store"), QByteArray(32, char(7)));
    registerRecordServices();
    TermModel::setHostKeyAsker([](ssh::UnknownHostKey) -> QCoro::Task<ssh::HostKeyDecision> {
        co_return ssh::HostKeyDecision::AcceptOnce;
    });
}

// A host record for the server's test user, logging in with its password.
inline HostModelPtr serverHost(const test::SshdFixture &server) {
    auto host = std::make_shared<HostModel>();
    host->id = QStringLiteral("bench");
    host->name = QStringLiteral("bench");
    host->ipAddress = QStringLiteral("127.0.0.1");
    host->port = server.port();
    host->username = QLatin1String(test::SshdFixture::kUser);
    host->password = QLatin1String(test::SshdFixture::kPassword);
    return host;
}

// The view of a 120x40 session terminal, dark, on screen.
inline void showView(TermView &view) {
    view.setTheme(TermTheme::standard(true, QColor(0x1e, 0x1e, 0x1f)));
    view.resize(20 + 8 + 120 * view.cellSize().width(), 20 + 40 * view.cellSize().height());
    view.show();
}

} // namespace vantle::bench
