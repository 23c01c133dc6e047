/*
 * Builds the interface's translation table once and looks text up in it, both as a static helper
 * and as a QTranslator override so Qt's own tr machinery reads the same table. Each Chinese key
 * maps to its English text under en_US and to itself under zh_CN. installQtTranslations separately
 * loads and installs Qt's qtbase catalogue for the current locale, keeping the first one that
 * loads.
 */
#include "Messages.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace vantle {

const QHash<QString, QHash<QString, QString>> &Messages::table() {
    // A function-local static built by an immediately called lambda, so the table is filled on the
    // first call only.
    static const QHash<QString, QHash<QString, QString>> messages = [] {
        const std::pair<const char *, const char *> en[] = {
            {"确定要退出VantlePro吗?", "Are you sure you want to quit VantlePro?"},
            {"确定", "Yes"},
            {"取消", "Cancel"},
            {"搜索", "Search"},
            {"主机列表", "Hosts"},
            {"快捷命令", "Code Snippets"},
            {"命令市场", "Code Store"},
            {"笔记", "Note"},
            {"主机", "Host"},
            {"搜索主机", "Search Host"},
            {"设置", "set up"},
        };
        QHash<QString, QString> english;
        QHash<QString, QString> chinese;
        for (const auto &[key, value] : en) {
            english.insert(QString::fromUtf8(key), QString::fromUtf8(value));
            // zh_CN maps each key to itself, so looking up a known key under zh_CN gives back the
            // same text.
            chinese.insert(QString::fromUtf8(key), QString::fromUtf8(key));
        }
        return QHash<QString, QHash<QString, QString>>{{QStringLiteral("en_US"), english},
                                                        {QStringLiteral("zh_CN"), chinese}};
    }();
    return messages;
}

QString Messages::translate(const QString &text, const QString &locale) {
    const auto &messages = table();
    auto map = messages.constFind(locale);
    if (map == messages.constEnd())
        map = messages.constFind(QLatin1String(kFallbackLocale));
    // A missing key returns the text itself: translate("主机", "en_US") gives "Host", while an
    // unlisted text comes back unchanged.
    return map->value(text, text);
}

QString Messages::translate(const char *, const char *sourceText, const char *, int) const {
    const QString text = QString::fromUtf8(sourceText);
    const QString translated = translate(text);
    // An empty string tells Qt there is no translation, so it keeps the source text; under zh_CN
    // every known key maps to itself, so this yields empty.
    return translated == text ? QString() : translated;
}

bool installQtTranslations() {
    // Stays null after a failed load, so a later call tries again.
    static QTranslator *qtBase = nullptr;
    if (qtBase)
        return true;
    // Parented to the application so it lives as long as the application does.
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString name = QStringLiteral("qtbase_") + QLatin1String(Messages::kCurrentLocale);
    if (!translator->load(name, folder)) {
        qWarning("Qt's own translations (%s.qm) are missing from %s: its controls show English",
                 qPrintable(name), qPrintable(folder));
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    qtBase = translator;
    return true;
}

} // namespace vantle
