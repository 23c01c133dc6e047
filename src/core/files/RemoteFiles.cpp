/*
 * Turns raw listing entries into FileItem values and supplies the helpers the browser applies to
 * them: type by extension, a sort order, size and date texts, and remote path arithmetic.
 * fromListing sets type through getFileType, and fileItemLess reads it back through isFolder, so
 * whether an entry counts as a folder comes only from the directory flag. The only shared state is
 * the extension table, built once on first use.
 */
#include "RemoteFiles.h"

#include <QHash>
#include <algorithm>

namespace vantle {

FileItem FileItem::fromListing(const QString &name, bool directory, qint64 size,
                               qint64 modifiedSeconds) {
    FileItem item;
    item.name = name;
    item.type = directory ? QStringLiteral("folder") : getFileType(name);
    // Negative sizes and times clamp to 0, so a missing or negative server time shows as the
    // epoch.
    item.size = std::max<qint64>(0, size);
    item.modifiedTime = QDateTime::fromSecsSinceEpoch(std::max<qint64>(0, modifiedSeconds));
    if (directory)
        item.iconColor = 0xFF2196F3;
    return item;
}

QString getFileType(const QString &name) {
    // A function-local static built by an immediately called lambda, so the table is filled once
    // on the first call. Each extension appears in one group only.
    static const QHash<QString, QString> types = [] {
        QHash<QString, QString> map;
        const auto add = [&map](const char *type, std::initializer_list<const char *> extensions) {
            for (const char *extension : extensions)
                map.insert(QString::fromLatin1(extension), QString::fromLatin1(type));
        };
        add("word", {"doc", "docx", "odt"});
        add("excel", {"xls", "xlsx", "ods"});
        add("powerpoint", {"ppt", "pptx", "odp"});
        add("pdf", {"pdf"});
        add("text", {"txt", "log", "md"});
        add("zip", {"zip", "rar", "7z", "tar", "gz", "bz2", "xz"});
        add("image", {"jpg", "jpeg", "png", "gif", "bmp", "svg", "webp"});
        add("video", {"mp4", "mkv", "avi", "mov", "flv", "wmv", "webm"});
        add("audio", {"mp3", "wav", "flac", "aac", "ogg", "m4a"});
        add("code", {"js", "dart", "cpp", "c", "h", "java", "jar", "py", "sh", "rb", "php",
                     "html", "css", "xml", "json", "yaml", "yml", "sql"});
        add("system", {"exe", "bin", "iso", "dll", "deb", "rpm", "apk"});
        return map;
    }();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // ".bashrc" (dot at 0) and "Makefile" (no dot) are both "unknown". "archive." yields an empty
    // extension, which falls to the default below.
    if (dot <= 0) // no dot, or a name that starts with its only dot
        return QStringLiteral("unknown");
    return types.value(name.mid(dot + 1).toLower(), QStringLiteral("unknown"));
}

bool fileItemLess(const FileItem &a, const FileItem &b) {
    // The tiers come in this order: "." and "..", hidden folders, visible folders, visible files,
    // hidden files. For example, [".env", "a.txt", "src", ".git"] sorts to ".git", "src", "a.txt",
    // ".env".
    if (a.isDotEntry() && b.isDotEntry())
        return a.name < b.name;
    if (a.isDotEntry() != b.isDotEntry())
        return a.isDotEntry();
    const bool aHiddenFolder = a.isHidden() && a.isFolder();
    const bool bHiddenFolder = b.isHidden() && b.isFolder();
    if (aHiddenFolder && bHiddenFolder)
        return a.name.mid(1) < b.name.mid(1);
    if (aHiddenFolder != bHiddenFolder)
        return aHiddenFolder;
    if (a.isFolder() != b.isFolder())
        return a.isFolder();
    // Only visible folders reach here. Both are folders, and hidden folders were settled above.
    if (a.isFolder())
        return a.name < b.name;
    if (a.isHidden() && b.isHidden())
        return a.name.mid(1) < b.name.mid(1);
    if (a.isHidden() != b.isHidden())
        return !a.isHidden();
    return a.name < b.name;
}

void sortFileItems(QList<FileItem> &items) {
    // The sort is stable, so entries that compare equal, such as duplicate names, keep the
    // server's order.
    std::stable_sort(items.begin(), items.end(), fileItemLess);
}

QString formatFileSize(qint64 bytes) {
    // Thresholds are powers of 1024, and the result has one decimal place. 1536 gives "1.5 KB",
    // and 1073741824 gives "1.0 GB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    // Checked before MB; everything from 1 GiB up is shown in GB, with no larger unit.
    if (bytes >= 1073741824)
        return QString::number(double(bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString formatDate(const QDateTime &time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QString joinRemotePath(const QString &base, const QString &part) {
    QString joined;
    // ("/home", "docs") gives "/home/docs", ("/home/", "x") gives "/home/x", and ("/home", "/etc")
    // gives "/etc". An empty base returns part unchanged.
    if (part.startsWith(QLatin1Char('/')) || base.isEmpty())
        joined = part;
    else if (part.isEmpty())
        joined = base;
    else if (base.endsWith(QLatin1Char('/')))
        joined = base + part;
    else
        joined = base + QLatin1Char('/') + part;
    joined.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return joined;
}

QString parentRemotePath(const QString &path) {
    QString folder = path;
    // Strips trailing slashes but keeps a lone "/". "/a/b/" gives "/a", "/a" gives "/" (slash at
    // 0), and "a" gives "/" (no slash).
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

} // namespace vantle
