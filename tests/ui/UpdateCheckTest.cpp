// The update check, the community QR codes and the partner links against a real vantle-server
// speaking HTTPS with a certificate from a test CA that only this process trusts.

#include "AsyncWait.h"
#include "ServerProcess.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/NetworkPicture.h"
#include "common/OverlayService.h"
#include "common/ToastHost.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"
#include "logic/ActiveStatusServiceLogic.h"
#include "settings/ConfigsLogic.h"
#include "settings/ConfigsPage.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <optional>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

bool runOpenssl(const QStringList &arguments) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished returns false on a 60 s timeout, and then the exit status and code say
    // nothing useful, so `ended` is tested first. ADD_FAILURE records a failure without leaving
    // the function, so the caller still gets false and can chain steps with &&.
    const bool ended = openssl.waitForFinished(60000);
    if (!ended || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << openssl.readAll().toStdString();
        return false;
    }
    return true;
}

// The parent folders are made first because QFile::open does not create folders. ASSERT_TRUE is
// allowed here only because the function returns void: a failed open ends just this helper and
// marks the test failed, while the caller goes on.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Returns 64 lowercase hex characters, the same length as the placeholder checksums that other
// calls pass to sign-version and set-version.
QString sha256Of(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Black and white squares of 15 pixels: sharp edges everywhere.
QByteArray checkerboardPng() {
    // 150 / 15 gives 10 × 10 squares. For example, pixel (20, 5) gives 20/15 = 1 and 5/15 = 0; the
    // sum 1 is odd, so it is black. Pixel (0, 0) gives 0, so it is white.
    QImage image(150, 150, QImage::Format_RGB32);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 150; ++x)
            image.setPixel(x, y, ((x / 15) + (y / 15)) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    // The QBuffer must be opened for writing before QImage::save can fill `png` through it.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The share of pixels that are pure black or pure white.
double pureShare(const QImage &image) {
    // -1 marks an image that is null, which lies outside the 0…1 range of a real share.
    if (image.isNull())
        return -1;
    // The conversion makes pixel() return plain 32-bit RGB whatever format the picture arrived in.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 pure = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            // The 8 and 247 thresholds allow a little rounding. A blurred edge pixel such as (128,
            // 128, 128) counts as neither black nor white. The bool adds 1 or 0.
            pure += (qRed(p) < 8 && qGreen(p) < 8 && qBlue(p) < 8) ||
                    (qRed(p) > 247 && qGreen(p) > 247 && qBlue(p) > 247);
        }
    // For a 150 × 150 picture the divisor is 22500. The unblurred checkerboard gives 22500 / 22500
    // = 1.0.
    return double(pure) / double(rgb.width() * rgb.height());
}

// The content is 6000 'v' bytes plus the 15-byte tail, 6015 bytes in all. That is well above the
// 1000-byte maxBytes used in RefusesAnInstallerThatDoesNotMatchOrIsTooLarge.
const QByteArray kInstaller = QByteArray(6000, 'v') + "installer 2.0.6";
// The server serves this as `.bashrc`. The hostile-name test checks that it lands under the test's
// temporary folder and not in the home folder.
const QByteArray kDotFile = "echo hostile\n";

// A CA and a certificate for 127.0.0.1 signed by it, made once for the suite.
struct TestCa {
    // The temporary folder, and with it every key and certificate, lives as long as this object.
    // That is until TearDownTestSuite deletes s_ca.
    QTemporaryDir folder;
    // Stays false unless the extension file was written and all three openssl steps succeeded.
    // SetUp asserts on it before any test body runs.
    bool ok = false;
    QString caPath() const { return folder.filePath(QStringLiteral("ca.pem")); }
    QString certPath() const { return folder.filePath(QStringLiteral("cert.pem")); }
    QString keyPath() const { return folder.filePath(QStringLiteral("key.pem")); }

    TestCa() {
        const QString caKey = folder.filePath(QStringLiteral("ca.key"));
        const QString csr = folder.filePath(QStringLiteral("server.csr"));
        const QString ext = folder.filePath(QStringLiteral("ext.cnf"));
        QFile extFile(ext);
        // If the extension file cannot be written, the constructor returns at once and `ok` stays
        // false.
        if (!extFile.open(QIODevice::WriteOnly))
            return;
        extFile.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                      "extendedKeyUsage=serverAuth\n");
        extFile.close();
        // Each key is a P-256 EC key. -nodes leaves it unencrypted, so the server can load key.pem
        // without a passphrase.
        const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                                QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"),
                                QStringLiteral("-nodes")};
        // && stops at the first failed step, so later steps never run against missing files. Each
        // failure has already been reported by runOpenssl with openssl's output.
        ok = runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                        QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"),
                                    caPath(), QStringLiteral("-days"), QStringLiteral("2"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Vantle Test CA"),
                                    QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                    QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
             runOpenssl(QStringList{QStringLiteral("req")} + ec +
                        QStringList{QStringLiteral("-keyout"), keyPath(), QStringLiteral("-out"),
                                    csr, QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}) &&
             runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                         QStringLiteral("-CA"), caPath(), QStringLiteral("-CAkey"), caKey,
                         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), certPath(),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                         ext});
    }
};

class UpdateCheck_ : public testing::Test {
protected:
    // One CA serves every test in the suite. gtest runs SetUpTestSuite before any SetUp, so s_ca
    // is never null when SetUp reads it.
    static void SetUpTestSuite() { s_ca = new TestCa; }
    static void TearDownTestSuite() {
        delete s_ca;
        s_ca = nullptr;
    }

    // The order matters. Trust comes first, then the HTTP service and served files, then the
    // server, whose port base() needs. The settings come after the server, the signing key after
    // that, then the private TMPDIR, and the UI hooks last.
    void SetUp() override {
        ASSERT_TRUE(s_ca->ok);
        // Only the test CA is trusted, with verification as always.
        m_savedSsl = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_savedSsl;
        trusting.setCaCertificates(QSslCertificate::fromPath(s_ca->caPath()));
        QSslConfiguration::setDefaultConfiguration(trusting);
        initTestStore();
        // The fixture owns the service and registers it globally. TearDown unregisters it before
        // destroying it, so the global never points at a freed object.
        m_service = std::make_unique<HttpService>();
        setHttpService(m_service.get());
        // The server publishes this folder under /files/, which is the path that fileUrl builds.
        m_files = QDir(currentHome()).filePath(QStringLiteral("served"));
        writeBytes(m_files + QStringLiteral("/vantle-2.0.6.deb"), kInstaller);
        writeBytes(m_files + QStringLiteral("/.bashrc"), kDotFile);
        // The empty a/b folders are where the hostile path published in
        // AHostileFileNameStaysInsideThePrivateFolder begins.
        QDir().mkpath(m_files + QStringLiteral("/a/b"));
        // Both QR pictures hold the same checkerboard, so blurring is the only thing that can make
        // them differ on screen.
        writeBytes(m_files + QStringLiteral("/default.png"), checkerboardPng());
        writeBytes(m_files + QStringLiteral("/qr.png"), checkerboardPng());
        writeBytes(m_files + QStringLiteral("/logo.svg"),
                   "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                   "<rect width='40' height='20' fill='#2F80ED'/></svg>");
        // The server runs on the SQLite store and uses the test CA's certificate and key for TLS.
        // Its output is printed if it fails to start.
        m_server = std::make_unique<ServerProcess>(
            Store::Sqlite, QStringList{QStringLiteral("--tls-cert"), s_ca->certPath(),
                                       QStringLiteral("--tls-key"), s_ca->keyPath(),
                                       QStringLiteral("--files"), m_files});
        ASSERT_TRUE(m_server->started()) << m_server->output().toStdString();
        // Points the client at this server's own HTTPS address and port.
        ASSERT_TRUE(ServerSettings::setBaseUrl(base()).ok());
        // The maker's key for this test, and the program's setting naming its public half.
        m_signingKey = makeSigningKey(QDir(currentHome()).filePath(QStringLiteral("signing.pem")));
        QString publicKey;
        // Called with throwaway version, address and checksum only to get the public key.
        // sign-version prints that key on stderr whatever it signs.
        signature(m_signingKey, 1, QStringLiteral("https://x"), QString(64, QLatin1Char('0')),
                  &publicKey);
        // An Ed25519 public key is 32 bytes. Any other decoded length means the stderr parsing in
        // signature() went wrong.
        ASSERT_EQ(QByteArray::fromBase64(publicKey.toLatin1()).size(), 32) << publicKey.toStdString();
        ASSERT_TRUE(ServerSettings::setUpdateSigningKey(publicKey).ok());
        // The system's temporary folder, from here on one of this test's own.
        m_savedTmp = qgetenv("TMPDIR");
        m_tmp = QDir(currentHome()).filePath(QStringLiteral("tmp"));
        QDir().mkpath(m_tmp);
        // Every file the client writes to the system temporary folder now lands under m_tmp, where
        // tmpFiles() can count it.
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
        Registry::instance().putNew<ActiveStatusServiceLogic>();

        // The window is the parent of the ToastHost and of each ConfigsPage. Deleting it in
        // TearDown deletes them too.
        m_window = new QWidget;
        m_window->resize(1300, 800);
        new ToastHost(m_window);
        m_window->show();
        // Each toast is recorded as "title|message", the form toastSeen searches. Using m_context
        // as the receiver ties the connection to the fixture's lifetime, and the lambda captures
        // `this`.
        QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &m_context,
                         [this](const QString &title, const QString &message) {
                             m_toasts << title + QLatin1Char('|') + message;
                         });
        // Both openers are replaced with recorders, so no installer or browser is ever launched.
        // TearDown resets both to empty functions.
        ConfigsLogic::setInstallerOpener([this](const QString &path) { m_handedOver << path; });
        // Returns an empty, successful result, so every URL that reaches the opener counts as
        // opened.
        ConfigsLogic::setUrlOpener([this](const QUrl &url) -> Result<void> {
            m_opened << url.toString();
            return {};
        });
    }

    void TearDown() override {
        // Overlays are removed while the window still exists.
        for (OverlayEntry *entry : OverlayService::entries())
            OverlayService::removeOverlay(entry);
        delete m_window;
        m_window = nullptr;
        ConfigsLogic::setInstallerOpener({});
        ConfigsLogic::setUrlOpener({});
        // Unregistered before reset, so no caller can reach the service after it is destroyed.
        setHttpService(nullptr);
        m_service.reset();
        // Without open connections the server stops at once instead of after its keep-alive.
        Registry::instance().clear();
        NetworkPicture::clearConnections();
        // The server is stopped only after the registry and the picture connections are cleared.
        // That way no client still holds a connection to it.
        m_server.reset();
        QSslConfiguration::setDefaultConfiguration(m_savedSsl);
        // Null means TMPDIR was unset before SetUp.
        if (m_savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
    }

    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_server->port()); }
    // The name is appended without encoding. Escapes such as "%2F" in a name therefore reach the
    // server exactly as written.
    QString fileUrl(const QString &name) const { return base() + QStringLiteral("/files/") + name; }

    // An Ed25519 key made with openssl, as the maker makes theirs.
    static QString makeSigningKey(const QString &path) {
        // Only the exit code is checked. EXPECT_TRUE does not abort, so the path is returned even
        // when openssl failed.
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                                  QStringLiteral("ed25519"), QStringLiteral("-out"), path});
        EXPECT_TRUE(openssl.waitForFinished(10000) && openssl.exitCode() == 0);
        return path;
    }
    // The signature vantle-server's sign-version gives, and the key's public half in *publicKey.
    static QString signature(const QString &key, int version, const QString &url,
                             const QString &sha256, QString *publicKey = nullptr) {
        QProcess signer;
        signer.start(QStringLiteral(VANTLE_SERVER_PATH),
                     {QStringLiteral("sign-version"), key, QString::number(version), url, sha256});
        // The message streamed after EXPECT_TRUE is evaluated only on failure. On success, stderr
        // is still unread and holds the public key line.
        EXPECT_TRUE(signer.waitForFinished(10000) && signer.exitCode() == 0)
            << signer.readAllStandardError().toStdString();
        if (publicKey)
            *publicKey = QString::fromLatin1(signer.readAllStandardError())
                             .section(QStringLiteral("public key: "), 1)
                             .trimmed();
        return QString::fromLatin1(signer.readAllStandardOutput()).trimmed();
    }
    // Published signed with the maker's key, or with the given signature ("" for none).
    void publish(int version, const QString &url, const QString &sha256,
                 const QString &note = QStringLiteral("更快的连接"),
                 std::optional<QString> signedWith = std::nullopt) {
        // nullopt means sign with the test's key for exactly this version, address and checksum. A
        // given string is used as it stands, and an empty one leaves out --signature.
        const QString sig = signedWith ? *signedWith : signature(m_signingKey, version, url, sha256);
        QStringList arguments{QStringLiteral("set-version"), QString::number(version), url, sha256,
                              note};
        if (!sig.isEmpty())
            arguments << QStringLiteral("--signature") << sig;
        // admin returns the tool's exit code; 0 is success.
        ASSERT_EQ(m_server->admin(arguments), 0);
    }
    void publishInstaller(int version) {
        // Publishes the served installer with its true checksum, signed correctly, so only the
        // version number varies.
        publish(version, fileUrl(QStringLiteral("vantle-2.0.6.deb")), sha256Of(kInstaller));
    }

    ConfigsLogic &logic() { return Registry::instance().putNew<ConfigsLogic>(); }

    // Waits at most 20 s. A check that never finishes counts as Failed, so the caller's comparison
    // fails instead of hanging.
    vantle::UpdateCheck check(bool showMessages) {
        Pending<vantle::UpdateCheck> pending(logic().checkUpdate(showMessages));
        EXPECT_TRUE(pending.wait(20s));
        return pending.done() ? pending.value() : vantle::UpdateCheck::Failed;
    }

    // Every file under the test's temporary folder.
    QStringList tmpFiles() const {
        QStringList out;
        // Hidden and System are included so dot-files are counted. Subdirectories are walked
        // because downloads land in a folder inside m_tmp.
        QDirIterator it(m_tmp, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }

    // Returns null when no update overlay is open or it has no button with that object name;
    // callers assert on it.
    QPushButton *overlayButton(const char *name) {
        OverlayEntry *entry = logic().updateOverlay();
        return entry ? entry->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
    }

    // Substring match, so a prefix such as "无法打开|Could not launch " matches whatever follows it.
    bool toastSeen(const QString &text) const {
        return std::any_of(m_toasts.begin(), m_toasts.end(),
                           [&](const QString &toast) { return toast.contains(text); });
    }

    // Created by SetUpTestSuite and shared by every test in the suite.
    static TestCa *s_ca;
    QSslConfiguration m_savedSsl;
    // The TMPDIR value from before SetUp, possibly null.
    QByteArray m_savedTmp;
    QString m_tmp;
    QString m_files;
    QString m_signingKey;
    std::unique_ptr<HttpService> m_service;
    std::unique_ptr<ServerProcess> m_server;
    QWidget *m_window = nullptr;
    QObject m_context;
    QStringList m_toasts;
    // Paths given to the installer opener.
    QStringList m_handedOver;
    // URLs given to the URL opener.
    QStringList m_opened;
};

// Null until SetUpTestSuite runs.
TestCa *UpdateCheck_::s_ca = nullptr;

using UpdateCheckTest = UpdateCheck_;

// One row of OffersOnlyANewerVersionThatWasNotSkipped. Rows run in order and share the server's
// published version.
struct VersionCase {
    int published;
    int skipped; // 0: none stored
    bool showMessages;
    // The result that check() must return for this row.
    vantle::UpdateCheck outcome;
    // Whether the toast that OffersOnlyANewerVersionThatWasNotSkipped searches for must appear.
    // Only a Latest answer with messages shown expects it.
    bool latestToast;
};

TEST_F(UpdateCheckTest, OffersOnlyANewerVersionThatWasNotSkipped) {
    // Rows one and two publish 13 and differ only in showMessages. Row three publishes 14 and
    // skips 14, giving Skipped. Row four keeps 14 but skips 13, an older version, so 14 is
    // offered. Row five publishes 15 over a stored skip of 14 and is offered.
    const VersionCase cases[] = {
        {13, 0, true, vantle::UpdateCheck::Latest, true},
        {13, 0, false, vantle::UpdateCheck::Latest, false},
        {14, 14, false, vantle::UpdateCheck::Skipped, false},
        {14, 13, false, vantle::UpdateCheck::Offered, false},
        {15, 14, true, vantle::UpdateCheck::Offered, false},
    };
    int published = 0;
    for (const VersionCase &row : cases) {
        SCOPED_TRACE(testing::Message() << "versNum " << row.published << ", skipVersion "
                                        << row.skipped << ", messages " << row.showMessages);
        if (row.published != published) // the newest published version is the one answered
            publishInstaller(row.published);
        published = row.published;
        // A fresh status object is put before each row. Rows with `skipped` equal to 0 store no
        // skip version.
        auto &status = Registry::instance().putNew<ActiveStatusServiceLogic>();
        if (row.skipped) {
            ASSERT_TRUE(status.updateSkipVersion(row.skipped).ok());
        }
        m_toasts.clear();
        // The snapshot lets the check show that an offer adds exactly one downloaded file and any
        // other outcome adds none.
        const QStringList before = tmpFiles();

        EXPECT_EQ(check(row.showMessages), row.outcome);
        EXPECT_EQ(toastSeen(QStringLiteral("检查更新成功|当前已是最新版本")), row.latestToast);
        const bool offered = row.outcome == vantle::UpdateCheck::Offered;
        EXPECT_EQ(OverlayService::entries().size(), offered ? 1 : 0);
        EXPECT_EQ(tmpFiles().size(), before.size() + (offered ? 1 : 0));
        if (offered) {
            OverlayEntry *entry = logic().updateOverlay();
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->findChild<QLabel *>(QStringLiteral("updateNote"))->text(),
                      QStringLiteral("更快的连接"));
            // The offer's box is fixed at 300 × 450.
            EXPECT_EQ(entry->box()->size(), QSize(300, 450));
            // A click on the dimmed area closes it.
            clickInLoop(entry, Qt::LeftButton, QPoint(10, 10));
            EXPECT_TRUE(waitUntil([] { return OverlayService::entries().isEmpty(); }, 5s));
        }
    }
    // No row handed over an installer, since closing the overlay does not install.
    EXPECT_TRUE(m_handedOver.isEmpty());
}

TEST_F(UpdateCheckTest, SkipHidesThatVersionAndInstallHandsOverTheVerifiedFileAfterThePress) {
    // Skip stores 14, and a later check with messages answers Skipped without an overlay. After 15
    // is published, Cancel leaves the stored skip at 14. Only the Install press hands over the
    // downloaded file.
    publishInstaller(14);
    ASSERT_EQ(check(false), vantle::UpdateCheck::Offered);
    QPushButton *skip = overlayButton("updateSkip");
    ASSERT_TRUE(skip);
    clickInLoop(skip);
    EXPECT_TRUE(waitUntil([] { return OverlayService::entries().isEmpty(); }, 5s));
    EXPECT_EQ(Registry::instance().find<ActiveStatusServiceLogic>().skipVersion(), 14);
    EXPECT_EQ(check(true), vantle::UpdateCheck::Skipped);
    EXPECT_TRUE(OverlayService::entries().isEmpty());

    publishInstaller(15);
    ASSERT_EQ(check(false), vantle::UpdateCheck::Offered);
    QPushButton *cancel = overlayButton("updateCancel");
    ASSERT_TRUE(cancel);
    clickInLoop(cancel);
    EXPECT_TRUE(waitUntil([] { return OverlayService::entries().isEmpty(); }, 5s));
    EXPECT_EQ(Registry::instance().find<ActiveStatusServiceLogic>().skipVersion(), 14);

    ASSERT_EQ(check(false), vantle::UpdateCheck::Offered);
    // Gives any eager hand-over 300 ms to happen before the press.
    runEventsFor(300ms);
    EXPECT_TRUE(m_handedOver.isEmpty()) << "handed over before the press";
    QPushButton *install = overlayButton("updateInstall");
    ASSERT_TRUE(install);
    clickInLoop(install);
    ASSERT_TRUE(waitUntil([this] { return !m_handedOver.isEmpty(); }, 5s));
    EXPECT_TRUE(OverlayService::entries().isEmpty());
    ASSERT_EQ(m_handedOver.size(), 1);
    const QFileInfo installer(m_handedOver.first());
    EXPECT_EQ(installer.fileName(), QStringLiteral("vantle-2.0.6.deb"));
    EXPECT_EQ(readFile(installer.filePath()), kInstaller);
    // The handed-over file lies under the test's temporary folder.
    EXPECT_TRUE(installer.absolutePath().startsWith(m_tmp + QLatin1Char('/')));
    // The installer's folder must grant the owner read, write and execute and give no bit to group
    // or others, that is 0700.
    const QFile::Permissions folder = QFileInfo(installer.absolutePath()).permissions();
    EXPECT_TRUE(folder.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(folder & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
}

TEST_F(UpdateCheckTest, RefusesAnInstallerThatDoesNotMatchOrIsTooLarge) {
    // The signature covers this mismatching checksum, so the signature check passes. The failure
    // comes from comparing the downloaded bytes, and the file is then discarded.
    publish(14, fileUrl(QStringLiteral("vantle-2.0.6.deb")), QString(64, QLatin1Char('0')));
    EXPECT_EQ(check(true), vantle::UpdateCheck::Failed);
    // It says what failed: not the network.
    EXPECT_TRUE(toastSeen(QStringLiteral("检查更新失败|下载的新版本安装包与发布的校验值不符，已丢弃")));
    EXPECT_TRUE(OverlayService::entries().isEmpty());
    EXPECT_TRUE(tmpFiles().isEmpty()) << tmpFiles().join(' ').toStdString();

    publishInstaller(15);
    // 1000 bytes is below the installer's 6015. The check fails before anything is written, and
    // tmpFiles stays empty.
    DownloadLimits small;
    small.maxBytes = 1000;
    logic().setDownloadLimits(small);
    EXPECT_EQ(check(true), vantle::UpdateCheck::Failed);
    EXPECT_TRUE(toastSeen(QStringLiteral("检查更新失败|新版本安装包超过大小上限，未下载")));
    EXPECT_TRUE(OverlayService::entries().isEmpty());
    EXPECT_TRUE(tmpFiles().isEmpty());
    // With the default limits back, the same correctly signed version 15 is offered.
    logic().setDownloadLimits(DownloadLimits());
    EXPECT_EQ(check(false), vantle::UpdateCheck::Offered);
    EXPECT_TRUE(m_handedOver.isEmpty());
}

// A version whose signature is missing, made with another key, or made for another address or
// checksum is never downloaded: the user is sent to the release page instead.
TEST_F(UpdateCheckTest, AnUnsignedOrWronglySignedVersionIsNeverDownloaded) {
    // A version that fails verification sends the user to this page through the URL opener, which
    // m_opened records.
    ASSERT_TRUE(ServerSettings::setReleasePageUrl(QStringLiteral("https://example.org/releases")).ok());
    const QString url = fileUrl(QStringLiteral("vantle-2.0.6.deb"));
    const QString sum = sha256Of(kInstaller);
    // A second Ed25519 key whose public half is not in the program's setting.
    const QString otherKey =
        makeSigningKey(QDir(currentHome()).filePath(QStringLiteral("other.pem")));
    // Each row changes exactly one input of the signature, or gives none. The empty QString makes
    // publish leave out --signature.
    const struct {
        const char *what;
        QString signature;
    } cases[] = {
        {"no signature", QString()},
        {"another key", signature(otherKey, 14, url, sum)},
        {"another address", signature(m_signingKey, 14, fileUrl(QStringLiteral("other.deb")), sum)},
        {"another checksum", signature(m_signingKey, 14, url, QString(64, QLatin1Char('a')))},
        {"another version", signature(m_signingKey, 15, url, sum)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_toasts.clear();
        m_opened.clear();
        // Version 14 is published again with this row's signature.
        publish(14, url, sum, QStringLiteral("更快的连接"), c.signature);
        // The answer is Unsigned, not Failed, and nothing is downloaded or handed over.
        EXPECT_EQ(check(true), vantle::UpdateCheck::Unsigned);
        EXPECT_TRUE(toastSeen(QStringLiteral("检查更新失败|新版本未通过签名校验"))) << m_toasts.join(';').toStdString();
        EXPECT_EQ(m_opened, QStringList{QStringLiteral("https://example.org/releases")});
        EXPECT_TRUE(OverlayService::entries().isEmpty());
        EXPECT_TRUE(tmpFiles().isEmpty()) << tmpFiles().join(' ').toStdString();
        EXPECT_TRUE(m_handedOver.isEmpty());
    }
    // Signed rightly, the same version is offered.
    publish(14, url, sum);
    EXPECT_EQ(check(false), vantle::UpdateCheck::Offered);
}

TEST_F(UpdateCheckTest, DownloadsOnlyHttpsAddresses) {
    // Plain HTTP to the same server that serves the file over HTTPS. The other addresses are ftp,
    // file, a path without a scheme, and empty.
    const QString plain = QStringLiteral("http://127.0.0.1:%1/files/vantle-2.0.6.deb")
                              .arg(m_server->port());
    for (const QString &address :
         {plain, QStringLiteral("ftp://127.0.0.1/vantle.deb"), QStringLiteral("file:///etc/passwd"),
          QStringLiteral("/files/vantle-2.0.6.deb"), QString()}) {
        SCOPED_TRACE(address.toStdString());
        QString failure;
        QString done;
        // A named closure: it outlives the coroutine that refers to its captures.
        auto run = [&]() -> QCoro::Task<bool> {
            // The callbacks live in the coroutine frame. onProgress stays an empty std::function.
            std::function<void(const QString &)> onFailure = [&](const QString &e) { failure = e; };
            std::function<void(const QString &)> onDone = [&](const QString &p) { done = p; };
            std::function<void(qint64, qint64)> onProgress;
            QCoro::Task<> download = logic().downloadFile(address, onFailure, onProgress, onDone);
            co_await download;
            co_return true;
        };
        // Pending drives the task from the event loop; the wait allows 10 s.
        Pending<bool> pending(run());
        ASSERT_TRUE(pending.wait(10s));
        // Every address must end in onFailure and never in onDone.
        EXPECT_FALSE(failure.isEmpty());
        EXPECT_TRUE(done.isEmpty());
    }
    EXPECT_TRUE(tmpFiles().isEmpty());
}

TEST_F(UpdateCheckTest, ASilentServerEndsTheDownloadAsAFailure) {
    // A peer that takes the connection and then says nothing, not even its TLS greeting.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    // The accepted sockets are kept open and never written to, so the client's TLS handshake gets
    // no answer.
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held << socket;
    });
    DownloadLimits quick;
    // Both timeouts are cut to 300 ms, so the stall is detected well within the 10 s wait.
    quick.connectTimeout = 300ms;
    quick.quietTimeout = 300ms;
    logic().setDownloadLimits(quick);
    QString failure;
    bool done = false;
    auto run = [&]() -> QCoro::Task<bool> {
        std::function<void(const QString &)> onFailure = [&](const QString &e) { failure = e; };
        std::function<void(const QString &)> onDone = [&](const QString &) { done = true; };
        std::function<void(qint64, qint64)> onProgress;
        // An HTTPS address aimed at the silent listener's port.
        const QString address = QStringLiteral("https://127.0.0.1:%1/vantle.deb").arg(silent.serverPort());
        QCoro::Task<> download = logic().downloadFile(address, onFailure, onProgress, onDone);
        co_await download;
        co_return true;
    };
    Pending<bool> pending(run());
    ASSERT_TRUE(pending.wait(10s));
    EXPECT_FALSE(done);
    // The failure text must name a stall.
    EXPECT_TRUE(failure.contains(QLatin1String("stalled"))) << failure.toStdString();
    // At least one connection was accepted. The failure came from silence, not from a refused
    // connection.
    EXPECT_FALSE(held.isEmpty());
    EXPECT_TRUE(tmpFiles().isEmpty());
}

TEST_F(UpdateCheckTest, AHostileFileNameStaysInsideThePrivateFolder) {
    // The encoded slashes reach the server untouched, because fileUrl does not encode. The served
    // bytes are kDotFile, whose checksum is published, so the check ends in Offered.
    publish(14, fileUrl(QStringLiteral("a/b/..%2F..%2F.bashrc")), sha256Of(kDotFile));
    ASSERT_EQ(check(false), vantle::UpdateCheck::Offered);
    const QStringList files = tmpFiles();
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    const QFileInfo saved(files.first());
    // The saved name loses its leading dot and any path part.
    EXPECT_EQ(saved.fileName(), QStringLiteral("bashrc"));
    EXPECT_EQ(readFile(saved.filePath()), kDotFile);
    // The file's folder sits directly inside m_tmp, one level below it.
    EXPECT_EQ(QFileInfo(saved.absolutePath()).absolutePath(), QFileInfo(m_tmp).absoluteFilePath());
    // Nothing was written to the home folder's `.bashrc`.
    EXPECT_FALSE(QFileInfo::exists(QDir(currentHome()).filePath(QStringLiteral(".bashrc"))));

    struct NameCase {
        const char *url;
        const char *name;
    };
    // The rows show these rules in turn. Only the last path segment is kept, after decoding, and
    // encoded ".." and slashes or backslashes are dropped. An empty or ".." segment becomes
    // "download". A leading "-" is removed and the space becomes "_". The query is ignored.
    for (const NameCase &row : {
             NameCase{"https://h.test/files/..%2F..%2F.bashrc", "bashrc"},
             NameCase{"https://h.test/files/", "download"},
             NameCase{"https://h.test/files/..", "download"},
             NameCase{"https://h.test/a/%2E%2E%5C%2E%2E%5Cevil.sh", "evil.sh"},
             NameCase{"https://h.test/a/-rf%20x.deb", "rf_x.deb"},
             NameCase{"https://h.test/a/vantle-2.0.6_amd64.deb?x=1", "vantle-2.0.6_amd64.deb"},
         }) {
        EXPECT_EQ(safeDownloadName(QUrl(QString::fromLatin1(row.url))), QLatin1String(row.name))
            << row.url;
    }
    // 300 'x' plus ".deb" makes 304 characters. The name is cut to 100 while keeping the ".deb"
    // ending.
    const QString longName = safeDownloadName(QUrl(QStringLiteral("https://h.test/") +
                                                   QString(300, QLatin1Char('x')) +
                                                   QStringLiteral(".deb")));
    EXPECT_EQ(longName.size(), 100);
    EXPECT_TRUE(longName.endsWith(QLatin1String(".deb")));
}

TEST_F(UpdateCheckTest, OneCheckAtATime) {
    publishInstaller(14);
    // The second call starts while the first is still running.
    Pending<vantle::UpdateCheck> first(logic().checkUpdate(false));
    Pending<vantle::UpdateCheck> second(logic().checkUpdate(true));
    // Busy must come back within 1 s, without waiting for the first check.
    ASSERT_TRUE(second.wait(1s));
    EXPECT_EQ(second.value(), vantle::UpdateCheck::Busy);
    ASSERT_TRUE(first.wait(20s));
    EXPECT_EQ(first.value(), vantle::UpdateCheck::Offered);
    EXPECT_EQ(OverlayService::entries().size(), 1);
    EXPECT_EQ(tmpFiles().size(), 1);
    // The flag is cleared once the first check has finished.
    EXPECT_FALSE(logic().isChecking());
}

class SettingsLinks : public UpdateCheck_ {
protected:
    // The page is a child of m_window and is sized to it. TearDown's deletion of the window also
    // deletes any page a test did not delete itself.
    ConfigsPage *showPage() {
        auto *page = new ConfigsPage(m_window);
        page->resize(m_window->size());
        page->show();
        return page;
    }
    QList<NetworkPicture *> pictures(QWidget *page, const char *name) {
        return page->findChildren<NetworkPicture *>(QLatin1String(name));
    }
};

TEST_F(SettingsLinks, ACodeWithoutPictureShowsTheBlurredDefault) {
    // The default picture URL is set first. The code added with an empty picture URL should show
    // it.
    ASSERT_TRUE(ServerSettings::setDefaultQrCodeUrl(fileUrl(QStringLiteral("default.png"))).ok());
    ASSERT_EQ(m_server->admin({QStringLiteral("add-qrcode"), QStringLiteral("Own picture"),
                               fileUrl(QStringLiteral("qr.png"))}),
              0);
    ASSERT_EQ(m_server->admin({QStringLiteral("add-qrcode"), QStringLiteral("No picture"),
                               QString()}),
              0);
    ConfigsPage *page = showPage();
    // Waits until both codes show a loaded picture, allowing 15 s for the two HTTPS fetches.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto shown = pictures(page, "qrCodePicture");
            return shown.size() == 2 && shown[0]->isLoaded() && shown[1]->isLoaded();
        },
        15s));
    const auto shown = pictures(page, "qrCodePicture");
    EXPECT_EQ(shown[0]->source(), fileUrl(QStringLiteral("qr.png")));
    // The second code, with no picture of its own, shows the default address.
    EXPECT_EQ(shown[1]->source(), fileUrl(QStringLiteral("default.png")));
    EXPECT_EQ(shown[0]->size(), QSize(150, 150));
    // The default is drawn with a blur sigma of 4.
    EXPECT_EQ(shown[1]->look().blurSigma, 4);
    // The same checkerboard: sharp in its own picture, blurred as the default.
    EXPECT_GT(pureShare(shown[0]->shown()), 0.9);
    EXPECT_LT(pureShare(shown[1]->shown()), 0.5);
    QStringList names;
    for (QLabel *label : page->findChildren<QLabel *>(QStringLiteral("qrCodeName")))
        names << label->text();
    // The names come in the order the codes were added.
    EXPECT_EQ(names, QStringList({QStringLiteral("Own picture"), QStringLiteral("No picture")}));
}

TEST_F(SettingsLinks, PartnerLinksOpenOnlyWebAddresses) {
    const QString logo = fileUrl(QStringLiteral("logo.svg"));
    // Every partner gets the same logo for the dark look and "?white" for the light one. Only the
    // third address is a web address.
    for (const auto &[name, url] :
         {std::pair{QStringLiteral("Script"), QStringLiteral("javascript:alert(1)")},
          std::pair{QStringLiteral("Local"), QStringLiteral("file:///etc/passwd")},
          std::pair{QStringLiteral("Web"), QStringLiteral("https://partner.test/page")}})
        ASSERT_EQ(m_server->admin({QStringLiteral("add-friend"), name, QStringLiteral("说明"),
                                   logo, logo + QStringLiteral("?white"), url}),
                  0);
    // Theme 1 shows the first logo address, which the check below expects.
    mainThemeModel().set(1);
    ConfigsPage *page = showPage();
    ASSERT_TRUE(waitUntil(
        [&] { return page->findChildren<QPushButton *>(QStringLiteral("partnerLink")).size() == 3; },
        15s));
    const auto links = page->findChildren<QPushButton *>(QStringLiteral("partnerLink"));
    EXPECT_EQ(links[0]->findChild<NetworkPicture *>()->source(), logo);
    // Indexes 0 and 1 are the javascript: and file: partners. A click on either gives the toast
    // and never reaches the URL opener.
    for (int i = 0; i < 2; ++i) {
        QPointer<QPushButton> link = page->findChildren<QPushButton *>(QStringLiteral("partnerLink"))[i];
        m_toasts.clear();
        clickInLoop(link);
        EXPECT_TRUE(toastSeen(QStringLiteral("无法打开|Could not launch "))) << i;
    }
    EXPECT_TRUE(m_opened.isEmpty());
    // Only the https partner reaches the URL opener.
    clickInLoop(page->findChildren<QPushButton *>(QStringLiteral("partnerLink"))[2]);
    EXPECT_EQ(m_opened, QStringList{QStringLiteral("https://partner.test/page")});

    // The light theme shows the other picture.
    mainThemeModel().set(2);
    // After the switch to theme 2, the page must show the "?white" logo within 5 s.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto shown = page->findChildren<QPushButton *>(QStringLiteral("partnerLink"));
            return shown.size() == 3 &&
                   shown[0]->findChild<NetworkPicture *>()->source().endsWith("?white");
        },
        5s));
    // Resets the theme for the tests that follow.
    mainThemeModel().set(1);
}

// Pictures of the overlay and of the settings page's links in both themes, written to the folder
// named by VANTLE_SCREENSHOT_DIR; skipped without it.
TEST_F(SettingsLinks, Screenshots) {
    const QString folder = qEnvironmentVariable("VANTLE_SCREENSHOT_DIR");
    // The screenshots are written only when the folder is named, so ordinary runs skip this test.
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTLE_SCREENSHOT_DIR is not set";
    ASSERT_TRUE(ServerSettings::setDefaultQrCodeUrl(fileUrl(QStringLiteral("default.png"))).ok());
    ASSERT_EQ(m_server->admin({QStringLiteral("add-qrcode"), QStringLiteral("交流一群"),
                               fileUrl(QStringLiteral("qr.png"))}),
              0);
    ASSERT_EQ(m_server->admin({QStringLiteral("add-qrcode"), QStringLiteral("交流二群"), QString()}),
              0);
    const QString logo = fileUrl(QStringLiteral("logo.svg"));
    ASSERT_EQ(m_server->admin({QStringLiteral("add-friend"), QStringLiteral("小伙伴"),
                               QStringLiteral("一个很好用的工具"), logo, logo,
                               QStringLiteral("https://partner.test")}),
              0);
    publishInstaller(14);
    for (int theme : {1, 2}) {
        mainThemeModel().set(theme);
        // The current theme's stylesheet is applied to the whole application, so the screenshots
        // show themed widgets.
        qApp->setStyleSheet(Theme::current().styleSheet());
        // The object name and WA_StyledBackground let the stylesheet paint the window's
        // background.
        m_window->setObjectName(QStringLiteral("page"));
        m_window->setAttribute(Qt::WA_StyledBackground);
        ConfigsPage *page = showPage();
        // Waits for two code pictures and one partner picture to load.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto shown = pictures(page, "qrCodePicture") + pictures(page, "partnerPicture");
                return shown.size() == 3 &&
                       std::all_of(shown.begin(), shown.end(),
                                   [](NetworkPicture *p) { return p->isLoaded(); });
            },
            15s));
        // The lists asked for on showing arrive and the page is built anew with them.
        runEventsFor(600ms);
        // After the rebuild, the new code pictures must load again before the grab.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto shown = pictures(page, "qrCodePicture");
                return shown.size() == 2 && shown[0]->isLoaded() && shown[1]->isLoaded();
            },
            15s));
        auto *scroll = page->findChild<QScrollArea *>();
        // Scrolls the partner row into view with a 40-pixel vertical margin.
        scroll->ensureWidgetVisible(page->findChild<QWidget *>(QStringLiteral("partnerRow")), 0, 40);
        runEventsFor(100ms);
        const QString name = theme == 1 ? QStringLiteral("dark") : QStringLiteral("light");
        EXPECT_TRUE(m_window->grab().save(folder + QStringLiteral("/settings-links-%1.png").arg(name)));
        // The update check puts the offer over the same page for the second picture.
        ASSERT_EQ(check(false), vantle::UpdateCheck::Offered);
        // Lets the overlay finish drawing before the grab.
        runEventsFor(400ms);
        EXPECT_TRUE(m_window->grab().save(folder + QStringLiteral("/update-overlay-%1.png").arg(name)));
        // The overlay is removed and the page deleted, so the next theme starts from a clean
        // window.
        OverlayService::removeOverlay(logic().updateOverlay());
        delete page;
    }
    // Clears the application-wide stylesheet and theme for the tests that follow.
    qApp->setStyleSheet(QString());
    mainThemeModel().set(1);
}

} // namespace
