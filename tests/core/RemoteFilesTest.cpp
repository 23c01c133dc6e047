// The remote file browser's listing rules: types by extension, the order of a listing, the size
// and date texts and remote path arithmetic.

#include "files/RemoteFiles.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

TEST(RemoteFiles, TypesByTheLastExtension) {
    const std::pair<const char *, const char *> cases[] = {
        {"report.DOCX", "word"},  {"photo.JPG", "image"},   {"backup.tar.gz", "zip"},
        {".bashrc", "unknown"},   {"Makefile", "unknown"},  {"notes.md", "text"},
        {"run.sh", "code"},       {"a.b.c.pdf", "pdf"},     {"movie.webm", "video"},
        {"song.m4a", "audio"},    {"image.iso", "system"},  {"sheet.ods", "excel"},
        {"deck.pptx", "powerpoint"}, {"trailing.", "unknown"}, {".hidden.json", "code"},
    };
    for (const auto &[name, type] : cases)
        EXPECT_EQ(getFileType(QString::fromUtf8(name)), QString::fromUtf8(type)) << name;
    const FileItem folder = FileItem::fromListing(QStringLiteral("x.png"), true, 4096, 0);
    EXPECT_EQ(folder.type, QStringLiteral("folder"));
    EXPECT_EQ(folder.iconColor, 0xFF2196F3u); // blue
    EXPECT_FALSE(FileItem::fromListing(QStringLiteral("x.png"), false, 1, 0).iconColor);
}

TEST(RemoteFiles, ListingOrder) {
    const auto item = [](const char *name, bool folder) {
        return FileItem::fromListing(QString::fromUtf8(name), folder, 0, 0);
    };
    QList<FileItem> items{item("b", false),  item("A", false), item(".x", true),
                          item("c", true),   item(".y", false), item("..", true),
                          item(".", true),   item("B", true),   item(".a", true),
                          item(".b", false), item("a", false)};
    sortFileItems(items);
    QStringList names;
    for (const FileItem &i : items)
        names << i.name;
    // Dot entries, hidden folders, folders, files ("B" before "a"), hidden files.
    EXPECT_EQ(names, QStringList({".", "..", ".a", ".x", "B", "c", "A", "a", "b", ".b", ".y"}));
}

TEST(RemoteFiles, SizeAndDateTexts) {
    const std::pair<qint64, const char *> sizes[] = {
        {0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},
        {1536, "1.5 KB"},     {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"}, {5368709120, "5.0 GB"},
    };
    for (const auto &[bytes, text] : sizes)
        EXPECT_EQ(formatFileSize(bytes), QString::fromUtf8(text)) << bytes;
    const QDateTime local(QDate(2024, 3, 7), QTime(23, 59));
    EXPECT_EQ(formatDate(local), QStringLiteral("2024-03-07"));
    EXPECT_EQ(FileItem::fromListing(QStringLiteral("f"), false, -5, -1).size, 0);
}

TEST(RemoteFiles, PathArithmetic) {
    const std::tuple<const char *, const char *, const char *> joins[] = {
        {"/", "var", "/var"},
        {"/var", "log", "/var/log"},
        {"/var/", "log", "/var/log"},
        {"/home/u", "/etc", "/etc"},
        {"/home/u", "a\\b", "/home/u/a/b"},
        {"/home/u", "sub/dir", "/home/u/sub/dir"},
        {"/home/u", "", "/home/u"},
    };
    for (const auto &[base, part, joined] : joins)
        EXPECT_EQ(joinRemotePath(QString::fromUtf8(base), QString::fromUtf8(part)),
                  QString::fromUtf8(joined))
            << base << " + " << part;
    const std::pair<const char *, const char *> parents[] = {
        {"/var/log", "/var"}, {"/var", "/"}, {"/", "/"}, {"/var/log/", "/var"}, {"", "/"}};
    for (const auto &[path, parent] : parents)
        EXPECT_EQ(parentRemotePath(QString::fromUtf8(path)), QString::fromUtf8(parent)) << path;
}

} // namespace
