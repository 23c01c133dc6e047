#include "ZmodemHandlers.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace vantle {

namespace {

QCoro::Task<std::optional<QString>> askWithDialog(QFileDialog::FileMode mode, QString title) {
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || dialog->result() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().first();
}

ZmodemChoosers::Chooser defaultFolderChooser() {
    return [] { return askWithDialog(QFileDialog::Directory, QStringLiteral("选择保存文件的文件夹")); };
}

ZmodemChoosers::Chooser defaultFileChooser() {
    return [] { return askWithDialog(QFileDialog::ExistingFile, QStringLiteral("选择要发送的文件")); };
}

ZmodemChoosers::Chooser &folderChooserSlot() {
    static ZmodemChoosers::Chooser chooser = defaultFolderChooser();
    return chooser;
}

ZmodemChoosers::Chooser &fileChooserSlot() {
    static ZmodemChoosers::Chooser chooser = defaultFileChooser();
    return chooser;
}

QCoro::Task<void> receive(ZmodemOfferPtr offer, ZmodemTextWriter write) {
    const std::optional<QString> folder = co_await ZmodemChoosers::folderChooser()();
    if (!folder) {
        offer->skip();
        co_return;
    }
    const QString name = offer->info.pathname;
    // Only the last component: a received file never lands outside the chosen folder.
    const QString fileName = name.section(QLatin1Char('/'), -1);
    auto file = std::make_shared<QFile>(QDir(*folder).filePath(fileName));
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        !file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        offer->skip();
        write(QStringLiteral("\r\n") + QStringLiteral("Cannot write %1").arg(name));
        co_return;
    }
    const std::optional<qint64> size = offer->info.length;
    auto progress = std::make_shared<WithProgress>([write, name, size](qint64 total) {
        if (size)
            write(zmodemProgressLine(name, total, *size));
    });
    std::shared_ptr<ZmodemIncomingStream> stream = offer->accept(0);
    stream->onData = [file, progress](const QByteArray &chunk) { file->write((*progress)(chunk)); };
    stream->onEnd = [file, write, name](bool complete) {
        const bool written = file->flush() && file->error() == QFileDevice::NoError;
        file->close();
        if (!complete)
            return;
        write(QStringLiteral("\r\n"));
        // A full disk or a vanished folder must not look like success.
        write(written ? QStringLiteral("Received ") + name
                      : QStringLiteral("Cannot write %1").arg(name));
    };
}

QCoro::Task<void> request(std::function<void(QList<ZmodemOutgoing>)> reply,
                          ZmodemTextWriter write) {
    const std::optional<QString> path = co_await ZmodemChoosers::fileChooser()();
    if (!path) {
        reply({});
        co_return;
    }
    const QFileInfo info(*path);
    const QString name = info.fileName();
    const qint64 size = info.size();
    ZmodemOutgoing file;
    file.info.pathname = name;
    file.info.length = size;
    file.info.modificationTime = info.lastModified().toSecsSinceEpoch();
    file.info.mode = QStringLiteral("100644");
    file.info.filesRemaining = 1;
    file.info.bytesRemaining = size;
    const QString localPath = *path;
    file.accept = [localPath, name, size, write](qint64 offset) -> std::unique_ptr<ZmodemSource> {
        auto device = std::make_unique<QFile>(localPath);
        if (!device->open(QIODevice::ReadOnly) || !device->seek(offset))
            return nullptr;
        auto progress = std::make_shared<WithProgress>(
            [write, name, size](qint64 total) { write(zmodemProgressLine(name, total, size)); });
        return std::make_unique<ZmodemDeviceSource>(
            std::move(device), [progress](QByteArray chunk) { return (*progress)(chunk); });
    };
    file.skip = [write, name] {
        write(QStringLiteral("\r\n"));
        write(QStringLiteral("Rejected ") + name);
    };
    reply({file});
}

} // namespace

void ZmodemChoosers::setFolderChooser(Chooser chooser) {
    folderChooserSlot() = chooser ? std::move(chooser) : defaultFolderChooser();
}

void ZmodemChoosers::setFileChooser(Chooser chooser) {
    fileChooserSlot() = chooser ? std::move(chooser) : defaultFileChooser();
}

ZmodemChoosers::Chooser ZmodemChoosers::folderChooser() {
    return folderChooserSlot();
}

ZmodemChoosers::Chooser ZmodemChoosers::fileChooser() {
    return fileChooserSlot();
}

QString zmodemProgressLine(const QString &name, qint64 total, qint64 size) {
    const double percent = size > 0 ? double(total) / double(size) * 100.0 : 100.0;
    return QStringLiteral("\r\x1b[K") + name + QStringLiteral(": ") +
           QString::number(percent, 'f', 1) + QLatin1Char('%');
}

std::function<void(ZmodemOfferPtr)> zmodemReceiveHandler(ZmodemTextWriter write) {
    return [write](ZmodemOfferPtr offer) { receive(std::move(offer), write); };
}

std::function<void(std::function<void(QList<ZmodemOutgoing>)>)>
zmodemSendHandler(ZmodemTextWriter write) {
    return [write](std::function<void(QList<ZmodemOutgoing>)> reply) {
        request(std::move(reply), write);
    };
}

} // namespace vantle
