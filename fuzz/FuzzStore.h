#pragma once

// A real store for the fuzz targets that write records: a home of its own in a temporary folder
// (never the user's), the store on its data folder and the record services registered, set up
// once per process. What a run adds is deleted after it, so the store stays as small as one
// input whatever the number of runs.

#include "logic/CertificateServiceLogic.h"
#include "logic/CommandServiceLogic.h"
#include "logic/ForwardServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/NoteGroupsServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "logic/RecordServices.h"
#include "registry/Registry.h"
#include "store/HiveHelper.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>

namespace vantle::fuzz {

// Points HOME and the XDG folders at a new temporary folder, makes the application object and
// opens the store there with the record services. Gives the temporary home.
inline QString setUpStore(int *argc, char ***argv) {
    char pattern[] = "/tmp/vantle-store-fuzz-XXXXXX";
    const char *made = ::mkdtemp(pattern);
    if (!made)
        std::abort();
    const QString home = QString::fromLocal8Bit(made);
    const auto set = [&](const char *name, const char *sub) {
        const QString path = home + QLatin1Char('/') + QLatin1String(sub);
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    };
    set("HOME", "");
    set("XDG_CONFIG_HOME", ".config");
    set("XDG_DATA_HOME", ".local/share");
    set("XDG_CACHE_HOME", ".cache");
    set("XDG_STATE_HOME", ".local/state");
    set("XDG_RUNTIME_DIR", "runtime");
    qunsetenv("XDG_DOCUMENTS_DIR");
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    if (!HiveHelper::instance().initAt(HiveHelper::documentsDataFolder(), QByteArray(32, '\x5a'))) {
        std::fprintf(stderr, "the store cannot be set up in %s\n", made);
        std::abort();
    }
    registerRecordServices();
    // The registry keeps its instances for the whole process and never deletes them; here they
    // go before the leak check at exit (which runs last), after the application and the store,
    // made before, are still there for them.
    std::atexit([] { Registry::instance().clear(); });
    return home;
}

// The records of every kind as they were when made; remove() deletes whatever came since.
class RecordBaseline {
public:
    RecordBaseline() {
        Registry &r = Registry::instance();
        m_hosts = idsOf(r.find<HostServiceLogic>().allHosts());
        m_commands = idsOf(r.find<CommandServiceLogic>().allCommands());
        m_commandGroups = idsOf(r.find<CommandServiceLogic>().allCommandGroups());
        m_certificates = idsOf(r.find<CertificateServiceLogic>().allCertificates());
        m_groups = idsOf(r.find<GroupServiceLogic>().allGroups());
        m_notes = idsOf(r.find<NotesServiceLogic>().allNotes());
        m_noteGroups = idsOf(r.find<NoteGroupsServiceLogic>().allGroups());
        for (const ForwardModelPtr &rule : r.find<ForwardServiceLogic>().allForwards())
            m_forwards.insert(rule->uuid);
        m_count = count();
    }

    // Deletes the records added since, through their services, so their lists follow. A few
    // ids a service refuses to delete (its own defaults) may stay; more would be a leak, and
    // the run stops.
    void removeAdded() const {
        Registry &r = Registry::instance();
        auto &commands = r.find<CommandServiceLogic>();
        removeFrom(commands.allCommands(), m_commands,
                   [&](const QString &id) { return commands.deleteCommand(id); });
        removeFrom(commands.allCommandGroups(), m_commandGroups,
                   [&](const QString &id) { return commands.deleteCommandGroup(id); });
        auto &hosts = r.find<HostServiceLogic>();
        removeFrom(hosts.allHosts(), m_hosts,
                   [&](const QString &id) { return hosts.deleteHost(id); });
        auto &groups = r.find<GroupServiceLogic>();
        removeFrom(groups.allGroups(), m_groups,
                   [&](const QString &id) { return groups.deleteGroup(id); });
        auto &certificates = r.find<CertificateServiceLogic>();
        removeFrom(certificates.allCertificates(), m_certificates,
                   [&](const QString &id) { return certificates.deleteCertificate(id); });
        auto &notes = r.find<NotesServiceLogic>();
        removeFrom(notes.allNotes(), m_notes,
                   [&](const QString &id) { return notes.deleteNote(id); });
        auto &noteGroups = r.find<NoteGroupsServiceLogic>();
        removeFrom(noteGroups.allGroups(), m_noteGroups,
                   [&](const QString &id) { return noteGroups.deleteGroup(id); });
        auto &forwards = r.find<ForwardServiceLogic>();
        for (const ForwardModelPtr &rule : forwards.allForwards())
            if (!m_forwards.contains(rule->uuid))
                (void)forwards.deleteForward(rule->uuid);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (count() > m_count + 8) {
            std::fprintf(stderr, "the records of a run could not be deleted: %lld left\n",
                         static_cast<long long>(count() - m_count));
            std::abort();
        }
    }

private:
    template<typename T>
    static QSet<QString> idsOf(const QList<std::shared_ptr<T>> &records) {
        QSet<QString> ids;
        for (const auto &record : records)
            ids.insert(record->id);
        return ids;
    }

    template<typename T, typename Delete>
    static void removeFrom(const QList<std::shared_ptr<T>> &records, const QSet<QString> &kept,
                           Delete remove) {
        for (const auto &record : records)
            if (!kept.contains(record->id))
                (void)remove(record->id);
    }

    static qsizetype count() {
        Registry &r = Registry::instance();
        return r.find<HostServiceLogic>().allHosts().size() +
               r.find<CommandServiceLogic>().allCommands().size() +
               r.find<CommandServiceLogic>().allCommandGroups().size() +
               r.find<CertificateServiceLogic>().allCertificates().size() +
               r.find<GroupServiceLogic>().allGroups().size() +
               r.find<NotesServiceLogic>().allNotes().size() +
               r.find<NoteGroupsServiceLogic>().allGroups().size() +
               r.find<ForwardServiceLogic>().allForwards().size();
    }

    QSet<QString> m_hosts, m_commands, m_commandGroups, m_certificates, m_groups, m_notes,
        m_noteGroups, m_forwards;
    qsizetype m_count = 0;
};

} // namespace vantle::fuzz
