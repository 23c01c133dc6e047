// Runs a program on a local pty inside a terminal view, for looking at screens and timing them.
//
//   term_view_run [options] -- program [arguments]
//     --size=COLSxROWS        terminal size (default 120x40)
//     --font-size=N           font size in pixels (default 16)
//     --light                 the light theme (default dark)
//     --send=MS:TEXT          type TEXT (\r, \n, \e, \t and \\ understood) MS ms after start
//     --shot=MS:FILE.png      save the window to FILE.png MS ms after start
//     --dump=MS:FILE.txt      write the screen's text to FILE.txt MS ms after start
//     --quit=MS               quit MS ms after start (default: when the program ends)
//     --bench                 print the time from start until the program's last output has
//                             been painted, the bytes it wrote and the longest event-loop stall
//     --raw                   with --bench: read the pty and drop the bytes, no terminal (the
//                             transport's own speed, the reference for the view)

#include "TermPty.h"
#include "term/TermView.h"
#include "Terminal.h"
#include "TerminalController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

using namespace vantle;

namespace {

QString unescape(const QString &text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character that is not a backslash is copied as it is, and so is a backslash that ends
        // the text, because there is nothing after it to escape.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Steps past the backslash, so the loop's own increment then moves beyond the escaped
        // character.
        const QChar c = text[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 'e')
            out += QChar(0x1b);
        else if (c == 't')
            out += '\t';
        else
            out += c;
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Options come before "--" and the program after it. A missing "--", or one with nothing after
    // it, gives the usage text and exit code 2.
    const qsizetype dashes = args.indexOf("--");
    if (dashes < 0 || dashes + 1 >= args.size()) {
        std::fprintf(stderr, "usage: term_view_run [options] -- program [arguments]\n");
        return 2;
    }
    const QStringList command = args.mid(dashes + 1);
    // Only the words before "--" are read as options, so the program's own arguments are never
    // taken for ours, even when they look like options.
    args = args.mid(0, dashes);

    int columns = 120, rows = 40;
    double fontSize = 16;
    bool light = false, bench = false, raw = false;
    int quitAfter = -1;
    QList<QPair<int, QString>> sends, shots, dumps;
    // A word that matches no option is ignored without any message.
    for (const QString &a : args) {
        // The value is everything after the first '=', so "--send=100:a=b" keeps "100:a=b" whole.
        const QString value = a.section('=', 1);
        if (a.startsWith("--size=")) {
            // "--size=80x24" gives 80 columns and 24 rows. A part that is not a number gives 0
            // from toInt.
            columns = value.section('x', 0, 0).toInt();
            rows = value.section('x', 1, 1).toInt();
        } else if (a.startsWith("--font-size=")) {
            fontSize = value.toDouble();
        } else if (a == "--light") {
            light = true;
        } else if (a == "--bench") {
            bench = true;
        } else if (a == "--raw") {
            raw = true;
        } else if (a.startsWith("--quit=")) {
            quitAfter = value.toInt();
        } else if (a.startsWith("--send=")) {
            // The time is the part before the first ':' and the text is everything after it, so
            // the text may hold colons. For example, "--send=500:ls\r" types ls and a carriage
            // return 500 ms after start.
            sends.append({value.section(':', 0, 0).toInt(), unescape(value.section(':', 1))});
        } else if (a.startsWith("--dump=")) {
            dumps.append({value.section(':', 0, 0).toInt(), value.section(':', 1)});
        } else if (a.startsWith("--shot=")) {
            shots.append({value.section(':', 0, 0).toInt(), value.section(':', 1)});
        }
    }

    QElapsedTimer clock;
    qint64 bytes = 0;
    qint64 longestStall = 0;
    // longestWrite is in milliseconds and totalWrite is in seconds, which matches the units the
    // two report lines print.
    double longestWrite = 0;
    double totalWrite = 0;
    qint64 largestBatch = 0;
    QElapsedTimer stallClock;
    QTimer stallTimer;
    stallTimer.setInterval(10);
    bool measuringStalls = false; // from the first frame on: start-up is not a stall
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
        // The timer asks for a tick every 10 ms, so anything beyond 10 ms between ticks is time
        // the event loop was busy. A 50 ms gap records 40 ms.
        const qint64 late = stallClock.restart() - 10;
        if (measuringStalls)
            longestStall = std::max(longestStall, late);
    });

    TermPty pty;
    // Raw mode counts the pty's bytes and drops them, and returns from main before any terminal or
    // window is built.
    if (raw) {
        QObject::connect(&pty, &TermPty::output, [&](const QByteArray &b) { bytes += b.size(); });
        QObject::connect(&pty, &TermPty::finished, [&](int) {
            std::printf("raw pty: %.3f s for %lld bytes (%.1f MB/s)\n", clock.elapsed() / 1000.0,
                        bytes, bytes / 1e6 / std::max(1e-3, clock.elapsed() / 1000.0));
            app.quit();
        });
        clock.start();
        if (!pty.start(command.first(), command.mid(1), columns, rows))
            return 1;
        return app.exec();
    }

    Terminal terminal(Terminal::kSessionHistory, columns, rows);
    TerminalController controller(&terminal);
    TermView view(&terminal, &controller);
    // The same page colour goes to the theme and to the widget's background, so the padding around
    // the cells matches the cells' own background.
    const QColor page = light ? QColor(0xf5, 0xf5, 0xf5) : QColor(0x1e, 0x1e, 0x1f);
    view.setTheme(TermTheme::standard(!light, page));
    TermTextStyle style;
    style.fontSize = fontSize;
    style.fallbackFamilies = TermTextStyle::standardFallbacks();
    view.setTextStyle(style);
    view.setAutofocus(true);
    view.setAttribute(Qt::WA_StyledBackground);
    view.setStyleSheet(QStringLiteral("background:%1;").arg(page.name()));
    view.setAutoFillBackground(true);
    QPalette pal = view.palette();
    pal.setColor(QPalette::Window, page);
    view.setPalette(pal);
    const TermPadding padding;
    // The window is sized to exactly the cell grid plus its padding, so the view keeps the
    // requested columns and rows.
    view.resize(padding.left + padding.right + columns * view.cellSize().width(),
                padding.top + padding.bottom + rows * view.cellSize().height());
    view.setWindowTitle("term_view_run");

    // The terminal's replies and typed keys go back to the program through the pty, and the
    // terminal's resizes reach the pty's size.
    terminal.setOutputHook([&](const QString &text) { pty.write(text.toStdString()); });
    terminal.setResizeHook(
        [&](int c, int r, int pw, int ph) { pty.resize(c, r, pw, ph); });
    // Each chunk is parsed at once. The timer brackets only writeBytes, so painting is left out of
    // the parse figures.
    QObject::connect(&pty, &TermPty::output, [&](const QByteArray &b) {
        bytes += b.size();
        QElapsedTimer parse;
        parse.start();
        terminal.writeBytes(std::string_view(b.constData(), size_t(b.size())));
        longestWrite = std::max(longestWrite, parse.nsecsElapsed() / 1000000.0);
        totalWrite += parse.nsecsElapsed() / 1e9;
        largestBatch = std::max(largestBatch, qint64(b.size()));
    });
    QObject::connect(&pty, &TermPty::finished, [&](int) {
        // Without --bench, the end of the program quits 200 ms later, unless --quit gave its own
        // time.
        if (!bench) {
            if (quitAfter < 0)
                QTimer::singleShot(200, &app, &QApplication::quit);
            return;
        }
        // Flushing the pending frame, repainting and syncing with the display happen before the
        // clock is read, so the time includes painting the final output.
        view.flushFrame();
        view.repaint();
        QApplication::sync();
        const double seconds = clock.elapsed() / 1000.0;
        std::printf("parsing: %.3f s in all (%.1f MB/s)\n", totalWrite,
                    bytes / 1e6 / std::max(1e-6, totalWrite));
        std::printf("view: %.3f s for %lld bytes (%.1f MB/s), %d frames, longest event-loop "
                    "stall %lld ms (longest parse %.1f ms, largest batch %lld KiB)\n",
                    seconds, bytes, bytes / 1e6 / std::max(1e-3, seconds), view.framesRendered(),
                    longestStall, longestWrite, largestBatch / 1024);
        app.quit();
    });

    QObject::connect(&view, &TermView::frameRendered, [&] { measuringStalls = true; });
    view.show();
    // The clock starts just before the program is launched, so the bench time covers its start-up
    // too.
    clock.start();
    stallClock.start();
    stallTimer.start();
    // The pty starts at the terminal's own size, so the program sees the same grid the view draws.
    if (!pty.start(command.first(), command.mid(1), terminal.columns(), terminal.rows())) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(command.first()));
        return 1;
    }
    // Each delay counts from this point, just after the launch. The text is captured by value,
    // while pty lives as long as main's event loop.
    for (const auto &[ms, text] : sends)
        QTimer::singleShot(ms, [&pty, text] { pty.write(text.toStdString()); });
    for (const auto &[ms, file] : shots)
        QTimer::singleShot(ms, [&view, file] {
            // Flushing first makes the saved image show the latest output rather than the last
            // painted frame.
            view.flushFrame();
            view.grab().save(file);
        });
    for (const auto &[ms, file] : dumps)
        QTimer::singleShot(ms, [&terminal, file] {
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly))
                return;
            // Only the visible rows, counted from screenTop, are written. History above the screen
            // is left out.
            for (int r = 0; r < terminal.rows(); ++r)
                out.write(terminal.lineText(terminal.screenTop() + r).toUtf8() + "\n");
        });
    // When --quit is given, it alone ends a run without --bench. With --bench, the end of the
    // program also quits.
    if (quitAfter >= 0)
        QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    return app.exec();
}
