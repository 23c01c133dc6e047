#pragma once

// Room ui/i18n: the lowest; it includes no other room of the interface.

#include <QHash>
#include <QString>
#include <QTranslator>

namespace vantle {

// The translation table: for each locale, the interface text (the Chinese text is the key) and
// its translation. A text without an entry is shown unchanged.
class Messages : public QTranslator {
    Q_OBJECT
public:
    static constexpr const char *kCurrentLocale = "zh_CN";
    static constexpr const char *kFallbackLocale = "zh_CN";

    static const QHash<QString, QHash<QString, QString>> &table();
    static QString translate(const QString &text, const QString &locale = QLatin1String(kCurrentLocale));

    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override;
};

// Loads Qt's own translations (text field menus, file and message dialogs) for the interface
// language from Qt's translation folder and installs them once; false when they are missing.
bool installQtTranslations();

} // namespace vantle
