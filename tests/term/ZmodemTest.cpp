// The ZMODEM framing, the session and the multiplexer: frames through the encoder and decoder,
// and whole transfers with lrzsz's sz and rz over pipes.

#include "Zmodem.h"

#include "AsyncWait.h"
#include "ZmodemMux.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::zmodem;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Every event the decoder finds in the bytes, fed in pieces of the given size.
std::vector<Event> decodeAll(const QByteArray &bytes, qsizetype piece = 1 << 20) {
    // Decoder::next returns how many bytes it used and may fill in an event. The inner loop calls
    // it until the piece is used up, keeping only events whose kind is not None. Splitting the
    // input into pieces tests that the decoder keeps its state between calls.
    Decoder decoder;
    std::vector<Event> events;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const qsizetype size = std::min(piece, bytes.size() - at);
        qsizetype used = 0;
        while (used < size) {
            Event event;
            used += decoder.next(bytes.constData() + at + used, size - used, event);
            if (event.kind != Event::None)
                events.push_back(event);
        }
    }
    return events;
}

QByteArray everyByte() {
    QByteArray all;
    for (int round = 0; round < 3; ++round)
        for (int c = 0; c < 256; ++c)
            all.append(char(c));
    // The three rounds of all 256 values are followed by a short tail of chosen bytes. The framing
    // test checks that "@\r" never goes out unescaped.
    all.append("@\r@\r\xc0\x8d");
    return all;
}

TEST(ZmodemFraming, ChecksumsMatchTheKnownValues) {
    // These are the standard check values for "123456789" (CRC-16/XMODEM and CRC-32). The third
    // line shows that crc32 continues from a running value: "1234" and then "56789" give the same
    // result as the whole string.
    EXPECT_EQ(crc16("123456789", 9), 0x31C3);
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("56789", 5, crc32("1234", 4)), 0xCBF43926u);
    // The receiver's ready header as lrzsz's rz sends it.
    EXPECT_EQ(hexHeader(ZRINIT, {0, 0, 0, 0x23}), QByteArray("**\x18"
                                                             "B0100000023be50\r\x8a\x11"));
}

struct HeaderCase {
    const char *name;
    int format; // 0 hex, 1 binary CRC-16, 2 binary CRC-32
    Type type;
    quint32 position;
};

class HeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, DecodesWhatTheEncoderMade) {
    // Each header goes through the decoder whole and in pieces of 1 and 3 bytes, behind text that
    // is not a frame, and must come out as exactly one event.
    const HeaderCase &c = GetParam();
    Escaper escaper;
    const QByteArray bytes =
        c.format == 0 ? hexHeader(c.type, positionBytes(c.position))
                      : binaryHeader(c.type, positionBytes(c.position), c.format == 2, escaper);
    for (qsizetype piece : {qsizetype(1), qsizetype(3), bytes.size()}) {
        const std::vector<Event> events = decodeAll(QByteArray("noise ") + bytes, piece);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Event::Header);
        EXPECT_EQ(events[0].type, c.type);
        EXPECT_EQ(events[0].position(), c.position);
        EXPECT_EQ(events[0].crc32, c.format == 2);
    }
    // One flipped bit anywhere after the pads makes a bad header, never a wrong one.
    for (qsizetype i = 3; i < bytes.size() - (c.format == 0 ? 3 : 0); ++i) {
        QByteArray broken = bytes;
        broken[i] = char(broken[i] ^ 0x01);
        for (const Event &e : decodeAll(broken))
            EXPECT_FALSE(e.kind == Event::Header && e.type == c.type && e.position() == c.position)
                << i;
    }
}

const HeaderCase kHeaderCases[] = {
    {"HexRqinit", 0, ZRQINIT, 0},
    {"HexRpos", 0, ZRPOS, 0x12345678},
    {"Binary16Data", 1, ZDATA, 0x18181818},
    {"Binary32Eof", 2, ZEOF, 0x11139193},
    {"Binary32Fin", 2, ZFIN, 0},
};
INSTANTIATE_TEST_SUITE_P(Zmodem, HeaderTable, testing::ValuesIn(kHeaderCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Two checksum kinds × escaping with and without control characters × three piece sizes, twelve
// decodes in all. Splitting the data at byte 100 over a ZCRCG and a ZCRCE sub-packet tests that
// the two parts join back exactly.
TEST(ZmodemFraming, SubpacketsCarryEveryByteValue) {
    const QByteArray data = everyByte();
    for (bool crc32 : {false, true}) {
        for (bool controls : {false, true}) {
            Escaper escaper(controls);
            QByteArray out = binaryHeader(ZDATA, positionBytes(0), crc32, escaper);
            appendSubpacket(out, data.constData(), 100, ZCRCG, crc32, escaper);
            appendSubpacket(out, data.constData() + 100, data.size() - 100, ZCRCE, crc32, escaper);
            // Nothing a terminal line might eat goes out unescaped.
            const QByteArray body = out.mid(3);
            for (char c : {'\x10', '\x11', '\x13', '\x90', '\x91', '\x93'})
                EXPECT_FALSE(body.contains(c)) << int(c);
            EXPECT_FALSE(out.contains("@\r"));
            if (controls) {
                for (qsizetype i = 0; i < body.size(); ++i)
                    EXPECT_FALSE((uint8_t(body[i]) & 0x60) == 0 && body[i] != kDle) << i;
            }
            for (qsizetype piece : {qsizetype(1), qsizetype(7), out.size()}) {
                const std::vector<Event> events = decodeAll(out, piece);
                ASSERT_EQ(events.size(), 3u);
                EXPECT_EQ(events[0].kind, Event::Header);
                EXPECT_EQ(events[1].kind, Event::Data);
                EXPECT_EQ(events[1].end, ZCRCG);
                EXPECT_EQ(events[2].kind, Event::Data);
                EXPECT_EQ(events[2].end, ZCRCE);
                EXPECT_EQ(events[1].data + events[2].data, data);
            }
        }
    }
}

TEST(ZmodemFraming, DamageAndCancelAreReported) {
    Escaper escaper;
    QByteArray out = binaryHeader(ZDATA, positionBytes(0), true, escaper);
    appendSubpacket(out, "hello world", 11, ZCRCW, true, escaper);
    QByteArray damaged = out;
    // One character changed inside a CRC-32 sub-packet: the header still decodes, and the data
    // becomes BadData instead of wrong data.
    damaged[damaged.indexOf("world")] = 'W';
    std::vector<Event> events = decodeAll(damaged);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Event::BadData);

    // An over-long sub-packet ends as bad data, not as unbounded memory.
    QByteArray endless = binaryHeader(ZDATA, positionBytes(0), false, escaper);
    // Ten bytes past Decoder::kMaxSubpacket with no sub-packet end.
    endless += QByteArray(Decoder::kMaxSubpacket + 10, 'x');
    events = decodeAll(endless);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Event::BadData);

    events = decodeAll(QByteArray("abc") + cancelSequence() + "def");
    ASSERT_EQ(events.size(), 2u); // ten CANs are two cancels
    EXPECT_EQ(events[0].kind, Event::Cancel);
    EXPECT_EQ(events[1].kind, Event::Cancel);
}

TEST(ZmodemFraming, FileInformationRoundTrips) {
    FileInfo info;
    info.pathname = QStringLiteral("dir/数据 file.bin");
    info.length = 1048576;
    info.modificationTime = 01234567;
    info.mode = QStringLiteral("100644");
    info.filesRemaining = 2;
    info.bytesRemaining = 2000000;
    const FileInfo back = decodeFileInfo(encodeFileInfo(info));
    EXPECT_EQ(back.pathname, info.pathname);
    EXPECT_EQ(back.length, info.length);
    EXPECT_EQ(back.modificationTime, info.modificationTime);
    EXPECT_EQ(back.mode, info.mode);
    EXPECT_EQ(back.filesRemaining, 2);
    EXPECT_EQ(back.bytesRemaining, 2000000);
    // A name with no fields after it leaves the length unset. With a NUL after the name, the "12"
    // that follows is read as the length.
    EXPECT_FALSE(decodeFileInfo(QByteArray("name-only")).length.has_value());
    EXPECT_EQ(decodeFileInfo(QByteArray("a\0"
                                        "12",
                                        4))
                  .length,
              12);
}

// A multiplexer between a program (sz or rz over pipes, or nothing) and a byte buffer standing
// for the terminal.
class ZmodemPeer : public testing::Test {
protected:
    void SetUp() override {
        // sz must be on the PATH, since most of these tests run lrzsz.
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("sz")).isEmpty())
            << "lrzsz is missing";
        ASSERT_TRUE(m_dir.isValid());
        // The timeout is static on ZmodemSession: each test starts from 10000, 3, and TearDown
        // restores it so a test that shortens it does not leak into the next.
        ZmodemSession::setTimeout(10000, 3);
    }
    void TearDown() override {
        ZmodemSession::setTimeout(10000, 3);
        // A peer still running, after a failed wait for example, is killed so it does not outlive
        // the test.
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }

    void makeMux(ZmodemHandlers handlers) {
        ZmodemMux::Io io;
        // Bytes meant for the screen, including text that comes around a transfer, collect in
        // m_terminal.
        io.toTerminal = [this](std::string_view bytes) {
            m_terminal.append(bytes.data(), qsizetype(bytes.size()));
        };
        // The multiplexer's own messages reach the screen as UTF-8.
        io.writeText = [this](const QString &text) { m_terminal.append(text.toUtf8()); };
        // Everything sent to the peer is recorded in m_toPeer, so tests can check it even when no
        // program runs.
        io.toShell = [this](const QByteArray &bytes) {
            m_toPeer.append(bytes);
            if (m_process)
                m_process->write(bytes);
        };
        // The backlog is the program's unwritten bytes, or m_unsent when there is no program, so a
        // test can fake a full output.
        io.shellPending = [this] { return m_process ? m_process->bytesToWrite() : m_unsent; };
        m_mux = std::make_unique<ZmodemMux>(std::move(io), std::move(handlers));
        QObject::connect(m_mux.get(), &ZmodemMux::transferEnded, [this] { ++m_ended; });
    }

    void runPeer(const QString &program, const QStringList &args) {
        m_process = std::make_unique<QProcess>();
        m_process->setWorkingDirectory(m_dir.path());
        // The program's stdout feeds receive(). Each write reported by bytesWritten calls
        // outputDrained(), letting a sender that waits on the output go on.
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput,
                         [this] { m_mux->receive(m_process->readAllStandardOutput()); });
        QObject::connect(m_process.get(), &QProcess::bytesWritten,
                         [this](qint64) { m_mux->outputDrained(); });
        m_process->start(program, args);
        ASSERT_TRUE(m_process->waitForStarted(5000));
    }

    bool waitForPeer(std::chrono::milliseconds limit = 30s) {
        // Both must hold: the program has exited and the multiplexer has emitted transferEnded.
        return waitUntil(
            [this] { return m_process->state() == QProcess::NotRunning && m_ended > 0; }, limit);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    static QByteArray randomBytes(qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        // Seeded with the size, so the same size always gives the same bytes. fillRange writes
        // size / 4 words, and every size used here is a multiple of 4, so every byte is written.
        QRandomGenerator generator(size);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        return everyByte() + bytes;
    }
    static void writeFile(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray readFile(const QString &path) {
        QFile file(path);
        // A file that cannot be read yields a marker that cannot equal test data, instead of an
        // empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Accepts every offer into a map of name to bytes.
    ZmodemHandlers collectingHandlers() {
        // Every offer is accepted from offset 0. Its chunks are appended under its pathname and
        // the complete flag is recorded when the stream ends.
        ZmodemHandlers handlers;
        handlers.onOffer = [this](ZmodemOfferPtr offer) {
            m_offers.append(offer->info);
            const QString name = offer->info.pathname;
            auto stream = offer->accept(0);
            stream->onData = [this, name](const QByteArray &chunk) { m_received[name] += chunk; };
            stream->onEnd = [this, name](bool complete) { m_complete[name] = complete; };
        };
        return handlers;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<ZmodemMux> m_mux;
    QByteArray m_terminal;
    QByteArray m_toPeer;
    int m_ended = 0;
    qint64 m_unsent = 0; // what the output holds back when no program is attached
    QList<FileInfo> m_offers;
    QMap<QString, QByteArray> m_received;
    QMap<QString, bool> m_complete;
};

TEST_F(ZmodemPeer, ReceivesTwoFilesFromSz) {
    // 300000 random bytes behind every byte value, together with a small text file, make two
    // offers in one session.
    const QByteArray first = randomBytes(300000);
    const QByteArray second = QByteArray("small\n");
    writeFile(path("first.bin"), first);
    writeFile(path("second.txt"), second);
    makeMux(collectingHandlers());
    runPeer(QStringLiteral("sz"), {QStringLiteral("first.bin"), QStringLiteral("second.txt")});
    ASSERT_TRUE(waitForPeer()) << m_terminal.toStdString();
    EXPECT_EQ(m_process->exitCode(), 0);
    ASSERT_EQ(m_offers.size(), 2);
    EXPECT_EQ(m_offers[0].length, first.size());
    EXPECT_TRUE(m_received["first.bin"] == first);
    EXPECT_TRUE(m_received["second.txt"] == second);
    EXPECT_TRUE(m_complete["first.bin"]);
    EXPECT_TRUE(m_complete["second.txt"]);
    // The sender's "rz\r" went to the terminal, the protocol did not.
    EXPECT_TRUE(m_terminal.startsWith("rz\r")) << m_terminal.toStdString();
    // No CAN byte may reach the screen, so no protocol byte leaked through.
    EXPECT_FALSE(m_terminal.contains('\x18'));
    EXPECT_FALSE(m_mux->isActive());
}

TEST_F(ZmodemPeer, SkippedOfferIsReportedBySz) {
    writeFile(path("skip.bin"), QByteArray(5000, 'x'));
    ZmodemHandlers handlers;
    // Skipping the offer leads sz to report "skipped" on stderr, which the test checks after the
    // peer ends.
    handlers.onOffer = [](ZmodemOfferPtr offer) { offer->skip(); };
    makeMux(std::move(handlers));
    runPeer(QStringLiteral("sz"), {QStringLiteral("skip.bin")});
    ASSERT_TRUE(waitForPeer());
    EXPECT_TRUE(m_process->readAllStandardError().contains("skipped"));
}

TEST_F(ZmodemPeer, SendsToRzAndResumesAtItsOffset) {
    const QByteArray bytes = randomBytes(2 * 1024 * 1024);
    const QString source = path("source.bin");
    writeFile(source, bytes);
    QDir(m_dir.path()).mkdir(QStringLiteral("in"));
    ZmodemHandlers handlers;
    QList<qint64> offsets;
    // One outgoing file. accept records each offset rz asks for and opens the file there,
    // returning nullptr if it cannot be opened.
    handlers.onRequest = [&](auto reply) {
        ZmodemOutgoing file;
        file.info.pathname = QStringLiteral("sent.bin");
        file.info.length = bytes.size();
        file.info.mode = QStringLiteral("100644");
        file.info.filesRemaining = 1;
        file.info.bytesRemaining = bytes.size();
        file.accept = [&, source](qint64 offset) -> std::unique_ptr<ZmodemSource> {
            offsets << offset;
            auto device = std::make_unique<QFile>(source);
            if (!device->open(QIODevice::ReadOnly))
                return nullptr;
            device->seek(offset);
            return std::make_unique<ZmodemDeviceSource>(std::move(device));
        };
        reply({file});
    };
    makeMux(std::move(handlers));
    // rz runs in the "in" subdirectory so the file it writes does not overwrite the source.
    runPeer(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cd in && exec rz")});
    ASSERT_TRUE(waitForPeer()) << m_terminal.toStdString();
    EXPECT_EQ(m_process->exitCode(), 0) << m_process->readAllStandardError().toStdString();
    EXPECT_TRUE(readFile(path("in/sent.bin")) == bytes);
    EXPECT_EQ(offsets, QList<qint64>{0});

    // rz --resume with part of the file present asks to start after it.
    writeFile(path("in/sent.bin"), bytes.left(100000));
    // Cleared so that waitForPeer waits for the second transfer's end and not the first one's.
    m_ended = 0;
    runPeer(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cd in && exec rz -r")});
    ASSERT_TRUE(waitForPeer()) << m_terminal.toStdString();
    EXPECT_TRUE(readFile(path("in/sent.bin")) == bytes);
    // rz starts at the last whole kilobyte it has.
    EXPECT_EQ(offsets, (QList<qint64>{0, 99328}));
}

TEST_F(ZmodemPeer, FileThatShrinksIsCancelledNeverEnded) {
    const QByteArray bytes = randomBytes(1024 * 1024);
    const QString source = path("short.bin");
    writeFile(source, bytes);
    QDir(m_dir.path()).mkdir(QStringLiteral("in"));
    ZmodemHandlers handlers;
    handlers.onRequest = [&](auto reply) {
        ZmodemOutgoing file;
        file.info.pathname = QStringLiteral("short.bin");
        file.info.length = bytes.size();
        file.info.mode = QStringLiteral("100644");
        file.accept = [&, source](qint64 offset) -> std::unique_ptr<ZmodemSource> {
            auto device = std::make_unique<QFile>(source);
            if (!device->open(QIODevice::ReadOnly) || !device->seek(offset))
                return nullptr;
            // Someone cuts the file short while it is being sent.
            QFile::resize(source, bytes.size() / 3);
            return std::make_unique<ZmodemDeviceSource>(std::move(device));
        };
        reply({file});
    };
    makeMux(std::move(handlers));
    runPeer(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cd in && exec rz")});
    ASSERT_TRUE(waitForPeer()) << m_terminal.toStdString();
    EXPECT_NE(m_process->exitCode(), 0);
    EXPECT_TRUE(m_terminal.contains("Transfer failed: short.bin ended before its"))
        << m_terminal.toStdString();
    EXPECT_TRUE(m_toPeer.contains(cancelSequence()));
    // No ZEOF header may be among the frames sent, so the receiver never takes the short file as
    // finished.
    for (const Event &e : decodeAll(m_toPeer))
        EXPECT_FALSE(e.kind == Event::Header && e.type == ZEOF);
}

TEST_F(ZmodemPeer, RzWithNoFilesEndsAtOnce) {
    ZmodemHandlers handlers;
    // An empty list answers the request with no files, and the session must end within five
    // seconds.
    handlers.onRequest = [](auto reply) { reply({}); };
    makeMux(std::move(handlers));
    runPeer(QStringLiteral("rz"), {});
    ASSERT_TRUE(waitForPeer(5s));
    EXPECT_FALSE(m_mux->isActive());
}

TEST_F(ZmodemPeer, CtrlCCancelsBothSides) {
    // 64 MiB keeps sz busy long enough to cancel it mid-stream, once more than a megabyte has
    // arrived.
    writeFile(path("big.bin"), randomBytes(64 * 1024 * 1024));
    makeMux(collectingHandlers());
    runPeer(QStringLiteral("sz"), {QStringLiteral("big.bin")});
    ASSERT_TRUE(waitUntil([&] { return m_received["big.bin"].size() > 1000000; }, 20s));
    // Typed text during a transfer is held back from the peer; the Ctrl+C that follows, character
    // 0x03, cancels both sides.
    m_mux->keyboard(QStringLiteral("typed"));
    EXPECT_FALSE(m_toPeer.contains("typed"));
    m_mux->keyboard(QString(QChar(0x03)));
    ASSERT_TRUE(waitForPeer(10s));
    EXPECT_NE(m_process->exitCode(), 0);
    EXPECT_FALSE(m_complete["big.bin"]);
    const QByteArray message = "Transfer cancelled.\r\n";
    ASSERT_TRUE(m_terminal.contains(message)) << m_terminal.right(200).toStdString();
    // Nothing of sz's cancel, nor the sub-packet end it flushes after it, reaches the screen.
    EXPECT_EQ(m_terminal.mid(m_terminal.indexOf(message) + message.size()).toHex(' '), "");
    // Keyboard text reaches the peer's side again.
    m_mux->keyboard(QStringLiteral("after"));
    EXPECT_TRUE(m_toPeer.endsWith("after"));
}

// A sender cut off in the middle of a sub-packet by the user's Ctrl+C leaves it unfinished: the
// shell's prompt that comes in a later read is shown, the sender's data never.
TEST_F(ZmodemPeer, PromptAfterASenderCutOffInASubpacketIsShown) {
    // reads are the chunks the sender delivers after the cancel, each arriving separately. shown
    // is the exact text that must follow the message on the screen, empty when nothing may.
    struct Case {
        const char *name;
        QList<QByteArray> reads; // after the cancel
        QByteArray shown;        // after the message
    };
    const Case cases[] = {
        {"prompt read alone", {"\x01\x02\x03rest", "$ "}, "$ "},
        {"coloured prompt over reads",
         {"\x01\x02rest", "\r\n", "\x1b[32muser@host\x1b[0m:~$ "},
         "\r\n\x1b[32muser@host\x1b[0m:~$ "},
        {"prompt glued to the data", {"\x01\x02rest$ "}, ""},
        {"bracketed-paste prompt glued to the data",
         {"\x01\x02\x9a\xfe\x1b[?2004h$ "},
         "\x1b[?2004h$ "},
        {"an escape in the data", {"\x01\x1b[\x02rest"}, ""},
        {"data alone", {"\x01\x02rest"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_terminal.clear();
        makeMux(collectingHandlers());
        Escaper escaper;
        // Acts as the sender by hand: ZRQINIT, then a ZFILE offer for cut.bin. The ZRPOS at
        // position 0 sent back shows the offer was accepted.
        m_mux->receive(hexHeader(ZRQINIT, positionBytes(0)));
        QByteArray file = binaryHeader(ZFILE, {}, true, escaper);
        const QByteArray info = encodeFileInfo({QStringLiteral("cut.bin"), 100000, 0, {}, 1, 0});
        appendSubpacket(file, info.constData(), info.size(), ZCRCW, true, escaper);
        m_mux->receive(file);
        ASSERT_TRUE(waitUntil([&] { return m_toPeer.contains(hexHeader(ZRPOS, positionBytes(0))); }));
        // A sub-packet begun and never ended.
        m_mux->receive(binaryHeader(ZDATA, positionBytes(0), true, escaper) +
                       QByteArray("\x05\x06\x07 started", 11));
        m_mux->keyboard(QString(QChar(0x03)));
        const QByteArray message = "Transfer cancelled.\r\n";
        for (const QByteArray &read : c.reads) {
            // Events run between reads so that each one arrives as a separate receive().
            runEventsFor(20ms);
            m_mux->receive(read);
        }
        ASSERT_TRUE(waitUntil([&] { return !m_mux->isActive(); }, 5s));
        ASSERT_TRUE(m_terminal.contains(message)) << m_terminal.toStdString();
        EXPECT_EQ(m_terminal.mid(m_terminal.indexOf(message) + message.size()).toStdString(),
                  c.shown.toStdString());
        m_mux.reset();
    }
}

TEST_F(ZmodemPeer, PassesOrdinaryOutputThroughUnchanged) {
    makeMux({});
    QByteArray all;
    for (int c = 0; c < 256; ++c)
        all.append(char(c));
    // All 256 byte values, then runs that begin like the hex header above but never complete a
    // valid one, then CANs and UTF-8 text. Fed five bytes at a time, all of it must reach the
    // screen byte for byte.
    all += "**\x18"
           "B0900000000" +
           QByteArray("**\x18") + "Bxyz" + "\x18\x18 text 数据";
    for (qsizetype at = 0; at < all.size(); at += 5)
        m_mux->receive(all.mid(at, 5));
    runEventsFor(300ms); // a held partial start is given back after a while
    EXPECT_TRUE(m_terminal == all);
    EXPECT_FALSE(m_mux->isActive());
    m_mux->keyboard(QStringLiteral("ls\r"));
    EXPECT_EQ(m_toPeer, "ls\r");

    // A start header split across chunks is recognised; the text before it is shown.
    const QByteArray start = hexHeader(ZRQINIT, positionBytes(0));
    m_terminal.clear();
    // Six bytes of the start header leave the multiplexer idle; only the rest of the header starts
    // the session. "text" before it is shown and the header bytes are not.
    m_mux->receive(QByteArray("text") + start.left(6));
    EXPECT_FALSE(m_mux->isActive());
    m_mux->receive(start.mid(6));
    EXPECT_TRUE(m_mux->isActive());
    EXPECT_EQ(m_terminal, "text");
    // The shell going away ends the transfer at once.
    m_mux->shellClosed();
    EXPECT_FALSE(m_mux->isActive());
    EXPECT_TRUE(m_terminal.contains("the connection was closed"));
}

// The peer's cancel, the sub-packet end a sender flushes after it, and the shell's prompt,
// split at every place: only the prompt reaches the terminal.
TEST_F(ZmodemPeer, PeerCancelAndItsTrailingSubpacketEndStayOffTheScreen) {
    // Ten CANs and ten backspaces make the peer's cancel. Each tail is bytes a sender may flush
    // after it, and each is split at every position from 0 to its full length.
    const QByteArray cancel = QByteArray(10, kDle) + QByteArray(10, '\b');
    const QByteArray prompt = "$ ls\r\n";
    const QList<QByteArray> tails = {
        {},
        QByteArray("\x18h\x12\x34", 4),
        QByteArray("\x18k\x12\x18\xd1\x11", 6), // an escaped checksum byte, then XON
        QByteArray("\x18i\x91\x12\x34", 5),     // flow control before the checksum
    };
    for (const QByteArray &tail : tails) {
        const QByteArray rest = cancel + tail + prompt;
        for (qsizetype split = 0; split <= rest.size(); ++split) {
            SCOPED_TRACE(tail.toHex().toStdString() + " split at " + std::to_string(split));
            makeMux({});
            m_terminal.clear();
            m_mux->receive(hexHeader(ZRQINIT, positionBytes(0)));
            ASSERT_TRUE(m_mux->isActive());
            m_mux->receive(rest.left(split));
            m_mux->receive(rest.mid(split));
            ASSERT_TRUE(waitUntil([&] { return !m_mux->isActive(); }, 2s));
            // Only the message, with a leading line break, and then the prompt may appear.
            EXPECT_EQ(m_terminal.toStdString(),
                      ("\r\nTransfer cancelled by the remote side.\r\n" + prompt).toStdString());
        }
    }
}

TEST_F(ZmodemPeer, DamagedFramesAreAskedForAgainThenGiveUp) {
    // A short timeout with a single retry, so giving up does not take long.
    ZmodemSession::setTimeout(2000, 1);
    makeMux(collectingHandlers());
    Escaper escaper;
    m_mux->receive(QByteArray("before") + hexHeader(ZRQINIT, positionBytes(0)));
    EXPECT_TRUE(m_terminal == "before");
    ASSERT_TRUE(m_mux->isActive());
    // The ZRINIT sent back is the same one the framing test expects from lrzsz's rz.
    EXPECT_TRUE(m_toPeer.contains(hexHeader(ZRINIT, {0, 0, 0, 0x23})));
    QByteArray file = binaryHeader(ZFILE, {}, true, escaper);
    const QByteArray info = encodeFileInfo({QStringLiteral("a.bin"), 6, 0, {}, 1, 6});
    appendSubpacket(file, info.constData(), info.size(), ZCRCW, true, escaper);
    m_mux->receive(file);
    ASSERT_TRUE(waitUntil([&] { return m_toPeer.contains(hexHeader(ZRPOS, positionBytes(0))); }));
    m_toPeer.clear();
    // A damaged sub-packet: the receiver asks for position 3 again.
    QByteArray data = binaryHeader(ZDATA, positionBytes(0), true, escaper);
    appendSubpacket(data, "abc", 3, ZCRCG, true, escaper);
    QByteArray bad;
    appendSubpacket(bad, "def", 3, ZCRCE, true, escaper);
    // Replacing the first byte breaks the second sub-packet's checksum. Only "abc" was good, so
    // the receiver asks again from position 3.
    bad[0] = 'X';
    m_mux->receive(data + bad);
    EXPECT_TRUE(m_toPeer.contains(hexHeader(ZRPOS, positionBytes(3))));
    // Sent again from there, it completes.
    QByteArray again = binaryHeader(ZDATA, positionBytes(3), true, escaper);
    appendSubpacket(again, "def", 3, ZCRCE, true, escaper);
    again += binaryHeader(ZEOF, positionBytes(6), true, escaper);
    m_mux->receive(again);
    EXPECT_TRUE(m_received["a.bin"] == "abcdef");
    EXPECT_TRUE(m_complete["a.bin"]);
    // Then only damage: the transfer ends with a message and the CAN sequence.
    for (int i = 0; i < 12 && m_mux->isActive(); ++i)
        m_mux->receive(QByteArray("*\x18"
                                  "C\x0a\x01\x02\x03\x04\x05\x06\x07\x08"));
    EXPECT_TRUE(m_toPeer.contains(cancelSequence()));
    EXPECT_TRUE(m_terminal.contains("too many damaged frames")) << m_terminal.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !m_mux->isActive(); }, 5s));
    m_mux->receive(QByteArray("$ "));
    // After the transfer ends, ordinary output reaches the screen again.
    EXPECT_TRUE(m_terminal.endsWith("$ "));
}

TEST_F(ZmodemPeer, SenderWaitsForTheOutputAndRewindsToTheReceiversPosition) {
    const QByteArray content = randomBytes(200000);
    QList<qint64> offsets;
    ZmodemHandlers handlers;
    handlers.onRequest = [&](auto reply) {
        ZmodemOutgoing file;
        file.info.pathname = QStringLiteral("m.bin");
        file.info.length = content.size();
        // Every offset asked for is recorded, and a new in-memory source is opened at it each
        // time.
        file.accept = [&](qint64 offset) -> std::unique_ptr<ZmodemSource> {
            offsets << offset;
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(content);
            buffer->open(QIODevice::ReadOnly);
            buffer->seek(offset);
            return std::make_unique<ZmodemDeviceSource>(std::move(buffer));
        };
        reply({file});
    };
    makeMux(std::move(handlers));
    // Text before the receiver's ZRINIT is shown. The ZFILE offer naming m.bin must go out before
    // the test goes on.
    m_mux->receive(QByteArray("rz waiting\r\n") + hexHeader(ZRINIT, {0, 0, 0, CANFC32}));
    ASSERT_TRUE(waitUntil([&] { return m_toPeer.contains("m.bin"); }));
    // The output is full: after ZRPOS only the ZDATA header goes out.
    m_unsent = ZmodemSession::kHighWater;
    m_toPeer.clear();
    m_mux->receive(hexHeader(ZRPOS, positionBytes(0)));
    EXPECT_LT(m_toPeer.size(), 32);
    m_unsent = 0;
    // The output has drained, so the sender may go on again.
    m_mux->outputDrained();
    // The receiver lost data after byte 1000: the sender starts again there.
    m_mux->receive(hexHeader(ZRPOS, positionBytes(1000)));
    EXPECT_EQ(offsets, (QList<qint64>{0, 1000}));
    // What went out after the second ZDATA header decodes to the file from byte 1000.
    const std::vector<Event> events = decodeAll(m_toPeer);
    QByteArray resent;
    bool afterRewind = false;
    // afterRewind is set at each ZDATA header: true only for the header at position 1000. Only
    // data after that header is collected, and no frame may be damaged.
    for (const Event &e : events) {
        if (e.kind == Event::Header && e.type == ZDATA)
            afterRewind = e.position() == 1000;
        else if (e.kind == Event::Data && afterRewind)
            resent += e.data;
        EXPECT_NE(e.kind, Event::BadData);
    }
    EXPECT_TRUE(resent == content.mid(1000));
    EXPECT_EQ(events.back().type, ZEOF);
    EXPECT_EQ(events.back().position(), quint32(content.size()));
    // ZRINIT for the next file: there is none, so ZFIN; the receiver's ZFIN gets "OO".
    m_toPeer.clear();
    // The next ZRINIT finds no more files, so the sender answers ZFIN. The receiver's own ZFIN is
    // answered with "OO", which ends the session, and the "$ " behind it is shown.
    m_mux->receive(hexHeader(ZRINIT, {0, 0, 0, CANFC32}));
    EXPECT_TRUE(m_toPeer.startsWith(hexHeader(ZFIN, {})));
    m_mux->receive(hexHeader(ZFIN, {}) + "$ ");
    EXPECT_TRUE(m_toPeer.endsWith("OO"));
    EXPECT_FALSE(m_mux->isActive());
    EXPECT_TRUE(m_terminal.endsWith("$ ")) << m_terminal.toStdString();
}

TEST_F(ZmodemPeer, SilentPeerEndsAfterTheTimeOut) {
    // A timeout of 200 with two retries, so a silent peer is given up on quickly.
    ZmodemSession::setTimeout(200, 2);
    makeMux(collectingHandlers());
    // A receiver's ZRINIT with handlers that offer no files. The session gives up instead of
    // waiting forever.
    m_mux->receive(hexHeader(ZRINIT, {0, 0, 0, 0x23}));
    ASSERT_TRUE(m_mux->isActive());
    // No files for a receiver: its ZFIN never comes, and the session gives up.
    EXPECT_TRUE(waitUntil([&] { return !m_mux->isActive(); }, 5s));
    m_ended = 0;
    // The second run is a sender that sends nothing after ZRQINIT. The session ends with a message
    // and the cancel sequence, and keyboard input reaches the peer again.
    m_mux->receive(hexHeader(ZRQINIT, positionBytes(0)));
    ASSERT_TRUE(m_mux->isActive());
    EXPECT_TRUE(waitUntil([&] { return !m_mux->isActive(); }, 5s));
    EXPECT_TRUE(m_terminal.contains("stopped answering")) << m_terminal.toStdString();
    EXPECT_TRUE(m_toPeer.contains(cancelSequence()));
    m_mux->keyboard(QStringLiteral("x"));
    EXPECT_TRUE(m_toPeer.endsWith("x"));
}

} // namespace
