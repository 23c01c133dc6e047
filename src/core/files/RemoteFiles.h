#pragma once

// What the remote file browser knows of a listing, apart from how it is drawn: an entry's type by
// its extension, the order of a listing (".", "..", hidden folders, folders, files, hidden files),
// the size and date texts, and remote path arithmetic.

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace vantle {

struct FileItem {
    QString name;
    QString type; // "folder", or a file type of getFileType()
    qint64 size = 0;
    QDateTime modifiedTime; // local time; the epoch when the server gives none
    // The icon's colour as 0xAARRGGBB when the entry has its own (folders are blue); otherwise the
    // view draws the icon in its type's colour.
    std::optional<quint32> iconColor;

    bool isFolder() const { return type == QLatin1String("folder"); }
    bool isDotEntry() const { return name == QLatin1String(".") || name == QLatin1String(".."); }
    bool isHidden() const { return name.startsWith(QLatin1Char('.')); }

    // An entry as the server lists it: a directory is a "folder", a file gets the type of its
    // name; seconds since 1970 for the time.
    static FileItem fromListing(const QString &name, bool directory, qint64 size,
                                qint64 modifiedSeconds);
};

// "word", "excel", "powerpoint", "pdf", "text", "zip", "image", "video", "audio", "code",
// "system" or "unknown", by the lower-cased extension from the name's last dot (".bashrc" has
// none; "backup.tar.gz" is a "zip").
QString getFileType(const QString &name);

// The listing's order; names compare by their UTF-16 code units ("B" before "a").
bool fileItemLess(const FileItem &a, const FileItem &b);
void sortFileItems(QList<FileItem> &items);

// "512 B", "1.5 KB", "3.0 MB", "1.2 GB".
QString formatFileSize(qint64 bytes);
// "2024-03-07", in local time.
QString formatDate(const QDateTime &time);

// The parts separated by one "/", an absolute part replacing what comes before it, and every
// backslash then turned into "/".
QString joinRemotePath(const QString &base, const QString &part);
// Everything before the last "/" of the folder (trailing ones aside), or "/".
QString parentRemotePath(const QString &path);

} // namespace vantle
