/*
 * Makes and checks secrets with OpenSSL: random bytes, tokens and six-digit codes, keyed hashes
 * under a server key read from or created in a file, and scrypt password hashes. loadServerKey
 * must succeed before keyedHex or serverKeyCheck runs, since both read the key it stores in a
 * process-wide static. Every scrypt run, whether hashing, verifying or only spending time, passes
 * through one semaphore that bounds how many run at once.
 */
#include "Secrets.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <semaphore>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantle::server::Secrets {

namespace {

constexpr int kLogN = 15;
constexpr int kR = 8;
constexpr int kP = 1;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

// Each scrypt takes 32 MiB and a core for a while: as many at once as there are cores, so that
// a burst of sign-ins on many request threads neither multiplies the memory nor thrashes the
// caches; the others wait their turn.
std::counting_semaphore<> &scryptSlots() {
    // hardware_concurrency may return 0 when the count is unknown; the floor of 2 still leaves two
    // slots.
    static std::counting_semaphore<> available(
        std::max<std::ptrdiff_t>(2, std::ptrdiff_t(std::thread::hardware_concurrency())));
    return available;
}

std::optional<QByteArray> scrypt(const QByteArray &password, const QByteArray &salt, int logN,
                                 int r, int p) {
    scryptSlots().acquire();
    // Release gives the slot back in its destructor, so it returns on every path out of scrypt,
    // the failure path included.
    struct Release {
        ~Release() { scryptSlots().release(); }
    } release;
    QByteArray out(kHashBytes, Qt::Uninitialized);
    const uint64_t n = uint64_t(1) << logN;
    // Memory needed is 128 * r * N bytes (32 MiB with the defaults); allow twice that.
    const uint64_t maxMem = 256ull * uint64_t(r) * n + (1u << 20);
    // With the defaults the cap above is 256 * 8 * 32768 = 64 MiB plus 1 MiB. It follows the r and
    // N of the call, so a stored record with larger parameters gets a larger cap.
    if (EVP_PBE_scrypt(password.constData(), size_t(password.size()),
                       reinterpret_cast<const unsigned char *>(salt.constData()),
                       size_t(salt.size()), n, uint64_t(r), uint64_t(p), maxMem,
                       reinterpret_cast<unsigned char *>(out.data()), size_t(out.size())) != 1)
        return std::nullopt;
    return out;
}

} // namespace

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // A failing random source throws rather than handing back bytes that are not random.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw std::runtime_error("the system's random source failed");
    return bytes;
}

QString newToken() {
    // 32 bytes give 43 base64url characters once the trailing '=' is dropped.
    return QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString newEmailCode() {
    // Rejection sampling keeps every code equally likely.
    constexpr quint32 kLimit = 4294000000u; // a multiple of 1,000,000 below 2^32
    for (;;) {
        const QByteArray bytes = randomBytes(4);
        quint32 value = 0;
        memcpy(&value, bytes.constData(), 4);
        // Draws at or above kLimit (about 0.02% of them) are thrown away. Below it, each remainder
        // modulo 1,000,000 occurs exactly 4294 times. The result is padded to six digits, so 42
        // becomes "000042".
        if (value < kLimit)
            return QStringLiteral("%1").arg(value % 1000000u, 6, 10, QLatin1Char('0'));
    }
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

namespace {
QByteArray &serverKey() {
    static QByteArray key;
    return key;
}
} // namespace

std::optional<QString> loadServerKey(const QString &path) {
    const QByteArray file = QFile::encodeName(path);
    int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Only a missing file leads to creating one. Any other open failure, such as a symbolic link
    // refused by O_NOFOLLOW, falls through to the read error below.
    if (fd < 0 && errno == ENOENT) {
        // Written whole under another name, then linked into place: two instances starting
        // together on one folder end up with the same key, and nobody reads half a key.
        const QByteArray temporary = file + ".new." + QByteArray::number(qint64(::getpid()));
        // O_EXCL refuses a file that already exists, and the process id in the name keeps two
        // starting processes on different temporary names.
        const int out = ::open(temporary.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0)
            return QStringLiteral("cannot create the server key %1").arg(path);
        const QByteArray text = randomBytes(32).toHex() + '\n';
        const bool written = ::write(out, text.constData(), size_t(text.size())) == text.size() &&
                             ::fsync(out) == 0;
        ::close(out);
        // EEXIST means another instance linked its key first. This one drops its own copy and
        // reads the file already in place, so both end up with the same key.
        if (!written || (::link(temporary.constData(), file.constData()) != 0 && errno != EEXIST)) {
            ::unlink(temporary.constData());
            return QStringLiteral("cannot write the server key %1").arg(path);
        }
        ::unlink(temporary.constData());
        fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0)
        return QStringLiteral("cannot read the server key %1").arg(path);
    struct stat info {};
    char buffer[128] = {};
    // The file holds 64 hex digits and a newline. Fewer than 64 bytes from one read counts as not
    // a key, and the zeroed spare byte keeps the buffer terminated for the QByteArray below.
    const bool read = ::fstat(fd, &info) == 0 && ::read(fd, buffer, sizeof buffer - 1) >= 64;
    ::close(fd);
    if (!read)
        return QStringLiteral("the server key %1 is not a key").arg(path);
    // Any group or other permission bit, or an owner other than the effective user, refuses the
    // key.
    if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid())
        return QStringLiteral("the server key %1 must belong to this user and be readable by it "
                              "only (chmod 600)").arg(path);
    const QByteArray key = QByteArray::fromHex(QByteArray(buffer).trimmed());
    if (key.size() != 32)
        return QStringLiteral("the server key %1 is not a key").arg(path);
    // The key is stored only after every check passes; on any error the key held before stays.
    serverKey() = key;
    return std::nullopt;
}

QString keyedHex(const QByteArray &bytes) {
    const QByteArray &key = serverKey();
    // Debug builds stop here when loadServerKey has not stored a key.
    Q_ASSERT(!key.isEmpty());
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.constData(), size_t(key.size()),
                   reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()),
                   out, sizeof out, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), int(length)).toHex());
}

QString serverKeyCheck() {
    return keyedHex(QByteArrayLiteral("vantle-server key check"));
}

bool equalConstantTime(const QByteArray &a, const QByteArray &b) {
    // Differing sizes return at once; only the comparison of equal-length bytes takes the same
    // time whatever they hold.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

std::optional<QString> hashPassword(const QString &password) {
    const QByteArray salt = randomBytes(kSaltBytes);
    QByteArray utf8 = password.toUtf8();
    const auto hash = scrypt(utf8, salt, kLogN, kR, kP);
    // The UTF-8 copy is wiped once scrypt has read it, whether or not the hash succeeded.
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    if (!hash)
        return std::nullopt;
    // With the defaults this gives "scrypt$15$8$1$" followed by the base64 salt and hash. Base64
    // has no '$', so verifyPassword can split it back into exactly six parts.
    return QStringLiteral("scrypt$%1$%2$%3$%4$%5")
        .arg(kLogN)
        .arg(kR)
        .arg(kP)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash->toBase64()));
}

bool verifyPassword(const QString &password, const QString &stored) {
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 6 || parts.at(0) != QLatin1String("scrypt"))
        return false;
    bool okN = false, okR = false, okP = false;
    const int logN = parts.at(1).toInt(&okN);
    const int r = parts.at(2).toInt(&okR);
    const int p = parts.at(3).toInt(&okP);
    // Bounded so that a damaged record cannot make one sign-in take minutes.
    if (!okN || !okR || !okP || logN < 10 || logN > 20 || r < 1 || r > 32 || p < 1 || p > 4)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(4).toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts.at(5).toLatin1());
    QByteArray utf8 = password.toUtf8();
    const auto hash = scrypt(utf8, salt, logN, r, p);
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    // A hash of another length, as damaged base64 can yield, fails the size check in
    // equalConstantTime.
    return hash && equalConstantTime(*hash, expected);
}

void spendVerificationTime(const QString &password) {
    static const QByteArray salt(kSaltBytes, '\0');
    // The parameters match hashPassword, so the time spent matches verifying a record it wrote;
    // the result is discarded.
    QByteArray utf8 = password.toUtf8();
    (void)scrypt(utf8, salt, kLogN, kR, kP);
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
}

} // namespace vantle::server::Secrets
