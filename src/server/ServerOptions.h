#pragma once

#include "Mailer.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vantle::server {

// The command line of vantle-server, for serving and for the admin commands.
struct ServerOptions {
    bool admin = false;
    QString dataDir;
    QString databaseUrl; // empty: SQLite in dataDir
    // The PostgreSQL password's file (the password on its first line), so that the address on
    // the command line, which every local user can read, carries none. Without it and without
    // a password in the address, libpq takes one from PGPASSWORD or ~/.pgpass.
    QString databasePasswordFile;
    // The key tokens and e-mail codes are hashed with; empty: "server.key" in the data folder.
    QString serverKeyFile;
    QString listenHost = QStringLiteral("127.0.0.1");
    int listenPort = 8080;
    bool devCodes = false;
    bool trustProxy = false;
    int keepBackups = 30;
    qint64 maxBackupMib = 32;
    // What one account's backups may hold in all; the free space the store's disk keeps.
    qint64 quotaMib = 1024;
    qint64 minFreeMib = 256;
    // Uploads of one account in an hour that each add a backup; beyond, an upload replaces the
    // newest backup, so that a burst cannot push the history out.
    int uploadsPerHour = 30;
    int tokenIdleDays = 30;
    // Commands one account may have in the market: each holds up to 64 KiB of the store.
    int maxSharedCommands = 500;
    // How long one market search (its count and its page) may run before it is stopped.
    int searchMs = 2000;
    int threads = 8;
    // The assistant's upstream: an OpenAI-compatible chat-completions address and model. The
    // key comes from the environment (VANTLE_AI_KEY), never from the command line, where every
    // local user could read it.
    QString aiUrl;
    QString aiModel;
    QString aiKey;
    int aiPerHour = 30;
    // Answers relayed at once. Each holds a request thread for as long as the upstream talks,
    // so they may take only part of the pool and leave the rest to sign-ins and backups;
    // by default half of it.
    int aiConcurrent = 0;
    // The relay for e-mail codes. Its user and password come from VANTLE_SMTP_USER and
    // VANTLE_SMTP_PASSWORD or from the file smtpCredentialsFile (user, then password, one a
    // line), never from the command line.
    SmtpSettings smtp;
    QString smtpCredentialsFile;
    // HTTPS inside the service: a PEM certificate (chain) and its unencrypted PEM key.
    QString tlsCert;
    QString tlsKey;
    // A folder whose files are served as they are under "/files/" (installers, pictures of the
    // partner links and community codes), so that the published addresses can point here.
    QString filesDir;
    // Development only, and only together with devCodes: a file holding a number of seconds
    // added to the server's clock, so that tests can let time pass.
    QString devClockFile;
    QStringList adminArguments; // the admin command and its arguments

    qint64 maxBackupBytes() const { return maxBackupMib * 1024 * 1024; }
};

// Parses the arguments after the program name; on failure the error explains what is wrong.
std::optional<ServerOptions> parseServerOptions(const QStringList &arguments, QString &error);

QString serverUsage();

} // namespace vantle::server
