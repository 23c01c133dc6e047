#include "TermWidget.h"

#include "session/TermLogic.h"
#include "TermTabBar.h"
#include "ai/AiLogic.h"
#include "common/Icons.h"
#include "logic/ConfigServiceLogic.h"
#include "term/ShortcutLogic.h"
#include "term/ShortcutWidget.h"
#include "term/TermTipList.h"
#include "theme/Theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>

namespace vantle {

namespace {

constexpr double kFadedOpacity = 0.35;

// The opacity at a step of the fade out (ease in-out, as a sine).
double fadeOpacity(int step) {
    const double t = double(step) / PulsingIcon::kStepsPerHalf;
    const double eased = (1 - std::cos(t * M_PI)) / 2;
    return 1 - (1 - kFadedOpacity) * eased;
}

} // namespace

PulsingIcon::PulsingIcon(const QPixmap &pixmap, QWidget *parent)
    : QWidget(parent) {
    const QSize size = (QSizeF(pixmap.size()) / pixmap.devicePixelRatio()).toSize();
    setFixedSize(size);
    for (int step = 0; step <= kStepsPerHalf; ++step) {
        QPixmap frame(pixmap.size());
        frame.setDevicePixelRatio(pixmap.devicePixelRatio());
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        p.setOpacity(fadeOpacity(step));
        p.drawPixmap(0, 0, pixmap);
        m_frames << frame;
    }
    m_timer.setInterval(kHalfPeriodMs / kStepsPerHalf);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (window()->isMinimized())
            return; // nothing to see, nothing to draw
        m_step = (m_step + 1) % (2 * kStepsPerHalf);
        update();
    });
}

double PulsingIcon::opacity() const {
    const int step = m_step <= kStepsPerHalf ? m_step : 2 * kStepsPerHalf - m_step;
    return fadeOpacity(step);
}

void PulsingIcon::paintEvent(QPaintEvent *) {
    const int step = m_step <= kStepsPerHalf ? m_step : 2 * kStepsPerHalf - m_step;
    QPainter p(this);
    p.drawPixmap(0, 0, m_frames[step]);
}

void PulsingIcon::showEvent(QShowEvent *) {
    m_timer.start();
}

void PulsingIcon::hideEvent(QHideEvent *) {
    // Hidden with its card, its page or its tab: no timer runs for nobody to see.
    m_timer.stop();
    m_step = 0;
}

TermWidget::TermWidget(int pane, QWidget *parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_state(&Registry::instance().putNew<TermState>()) {
    if (const std::optional<double> size = configNumber(QStringLiteral("term_font_size")))
        m_fontSize = std::clamp(*size, 6.0, 72.0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new TermView(nullptr, nullptr, this);
    m_view->setAutofocus(true);
    m_view->setBlockCursor(true);
    m_view->setPadding(TermPadding{});
    layout->addWidget(m_view);
    m_view->setKeyEventHook([this](QKeyEvent *e) { return handleKeyEvent(e); });
    m_view->setSecondaryTapDownHook([this](const QPointF &p, TermPoint) { rightClick(p); });
    m_view->setTapUpHook([this](const QPointF &, TermPoint) { hideTips(); });
    m_view->setInputHook(
        [this](const QString &text, const QRect &caret) { tipInput(text, caret); });
    m_view->setKeyMap(Registry::instance().putNew<ShortcutLogic>().keyMapHook(
        [this](TermIntent intent) { runIntent(int(intent)); }));
    m_view->setSelectionDoneHook([](const QString &text) {
        if (text.isEmpty() || !configFlag(QStringLiteral("select_copy")).value_or(false))
            return;
        // Both: the clipboard for Ctrl+V elsewhere, the primary selection for the middle button.
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(text);
        if (clipboard->supportsSelection())
            clipboard->setText(text, QClipboard::Selection);
    });

    // The card over a disconnected session.
    m_overlay = new QWidget(this);
    m_overlay->setObjectName(QStringLiteral("disconnectedOverlay"));
    m_overlay->setAttribute(Qt::WA_StyledBackground);
    auto *card = new QVBoxLayout(m_overlay);
    card->setContentsMargins(28, 24, 28, 24);
    card->setSpacing(14);
    m_overlayIcon = new PulsingIcon(
        iconPixmap(IconName::LinkBroken, QColor(0xFF3A30), 56, devicePixelRatioF()), m_overlay);
    m_overlayIcon->setObjectName(QStringLiteral("disconnectedIcon"));
    card->addWidget(m_overlayIcon, 0, Qt::AlignHCenter);
    auto *text =
        new QLabel(QStringLiteral("连接已断开,按回车键或点击最下方重连按钮重连"), m_overlay);
    text->setObjectName(QStringLiteral("disconnectedText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    card->addWidget(text);
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlay->hide();

    Reactive<QString> &selected = pane == 0 ? m_state->nowKey : m_state->rightNowKey;
    selected.subscribe(this, [this] { follow(); });
    (pane == 0 ? m_state->terms : m_state->rightTerms).subscribe(this, [this] { follow(); });
    m_state->fontFamily.subscribe(this, [this] { applyLook(); });
    // A new font size (the font shortcuts, the settings page) reaches the open view at once.
    Registry::instance().putNew<ConfigServiceLogic>().state().configs.subscribe(this, [this] {
        const std::optional<double> size = configNumber(QStringLiteral("term_font_size"));
        if (size && std::clamp(*size, 6.0, 72.0) != m_fontSize) {
            m_fontSize = std::clamp(*size, 6.0, 72.0);
            applyLook();
        }
    });
    // The binding editor is redrawn (or reopened) after every change of the bindings.
    Registry::instance().putNew<ShortcutLogic>().shortcutModels.subscribe(this, [this] {
        if (isVisible())
            showShortcutOverlayWidget(Registry::instance().putNew<ShortcutLogic>(), window());
    });
    mainThemeModel().subscribe(this, [this] { applyLook(); });
    applyLook();
    follow();
}

TermWidget::~TermWidget() {
    delete m_tipList; // it floats over the window, outside this widget
}

void TermWidget::applyLook() {
    const Theme &theme = Theme::current();
    m_view->setTheme(TermTheme::standard(theme.dark, theme.background));
    TermTextStyle style;
    style.fontSize = m_fontSize;
    style.lineHeight = 1.2;
    style.fontFamily = m_state->fontFamily.value();
    style.fallbackFamilies = TermTextStyle::standardFallbacks();
    m_view->setTextStyle(style);
    m_overlay->setStyleSheet(
        QStringLiteral("#disconnectedOverlay{background:%1;border-radius:16px;}"
                       "QLabel#disconnectedText{color:%2;font-size:14px;background:transparent;}")
            .arg(theme.withAlpha(theme.surface, 0.85).name(QColor::HexArgb), theme.text.name()));
}

void TermWidget::follow() {
    const TermList &list = m_pane == 0 ? m_state->terms.value() : m_state->rightTerms.value();
    const QString &key = m_pane == 0 ? m_state->nowKey.value() : m_state->rightNowKey.value();
    TermModel *session = TermState::find(list, key);
    if (session == m_shown && session)
        return;
    disconnect(m_statusConnection);
    resetTips();
    m_shown = session;
    m_home.clear();
    m_view->setTerminal(session ? session->terminal() : nullptr,
                        session ? session->terminalController() : nullptr);
    if (session)
        m_statusConnection = session->status.subscribe(this, [this] { updateOverlay(); });
    updateOverlay();
    // The keys typed next go to the session just shown (a hidden view takes the focus when it
    // is shown).
    if (session && isVisible())
        m_view->setFocus(Qt::OtherFocusReason);
}

void TermWidget::updateOverlay() {
    const bool down = m_shown && m_shown->status.value() == TermModel::Disconnected;
    m_overlay->setVisible(down);
    if (down) {
        m_overlay->adjustSize();
        m_overlay->resize(std::max(360, m_overlay->sizeHint().width()),
                          m_overlay->sizeHint().height());
        m_overlay->move((width() - m_overlay->width()) / 2, (height() - m_overlay->height()) / 2);
        m_overlay->raise();
    }
}

void TermWidget::resizeEvent(QResizeEvent *) {
    updateOverlay();
}

bool TermWidget::handleKeyEvent(QKeyEvent *event) {
    if (event->type() != QEvent::KeyPress || !m_shown)
        return false;
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (m_shown->status.value() == TermModel::Disconnected) {
            QPointer<TermLogic> logic(&Registry::instance().putNew<TermLogic>());
            m_shown->reConnect([logic] {
                if (logic)
                    emit logic->onDataWritten();
            });
            return false;
        }
        Terminal *t = m_shown->terminal();
        QString all;
        for (int i = 0; i < t->lineCount(); ++i)
            all += t->lineText(i) + QLatin1Char('\n');
        const QStringList lines = all.trimmed().split(QLatin1Char('\n'));
        processCommand(lines.isEmpty() ? QString() : lines.last());
        if (m_selectedIndex >= 0 && m_selectedIndex < int(m_filtered.size())) {
            insertTip(m_filtered[size_t(m_selectedIndex)]);
            return true;
        }
        resetTips();
        return false;
    }
    if (key == Qt::Key_Backspace) {
        if (!m_inputCommand.isEmpty()) {
            m_inputCommand.chop(1);
            filterTips();
            if (m_inputCommand.isEmpty())
                hideTips();
        }
        return false;
    }
    if (!tipList()) {
        filterTips();
        return false;
    }
    switch (key) {
    case Qt::Key_Escape:
        resetTips();
        return true;
    case Qt::Key_Space:
        return false;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (key == Qt::Key_Up && m_selectedIndex > 0)
            --m_selectedIndex;
        else if (key == Qt::Key_Down && m_selectedIndex < int(m_filtered.size()) - 1)
            ++m_selectedIndex;
        m_tipList->setSelectedIndex(m_selectedIndex);
        m_tipList->scrollToSelected();
        return true;
    default:
        filterTips();
        return false;
    }
}

TermTipList *TermWidget::tipList() const {
    return m_tipList && m_tipList->isVisible() ? m_tipList.data() : nullptr;
}

void TermWidget::tipInput(const QString &text, const QRect &caretGlobal) {
    if (!configFlag(QStringLiteral("term_command_tips")).value_or(false) || !m_shown ||
        m_shown->terminal()->isAlternateScreen() || m_shown->status.value() != TermModel::Connected)
        return;
    m_caret = caretGlobal;
    if (!text.isEmpty())
        m_inputCommand += text;
    filterTips();
}

void TermWidget::filterTips() {
    if (!configFlag(QStringLiteral("term_command_tips")).value_or(false))
        return;
    if (m_inputCommand.isEmpty()) {
        m_filtered.clear();
        hideTips();
        return;
    }
    m_filtered = filterShortcutCommands(defaultShortcutCommands(), m_inputCommand);
    if (m_filtered.empty()) {
        hideTips();
        return;
    }
    // The list floats over the whole window, placed from the caret.
    QWidget *host = window();
    if (!m_tipList || m_tipList->parentWidget() != host) {
        delete m_tipList;
        m_tipList = new TermTipList(host);
    }
    if (m_selectedIndex >= int(m_filtered.size()))
        m_selectedIndex = int(m_filtered.size()) - 1;
    m_tipList->setTips(m_filtered);
    m_tipList->setSelectedIndex(m_selectedIndex);
    const QRect caret(host->mapFromGlobal(m_caret.topLeft()), m_caret.size());
    m_tipList->move(TermTipList::placement(caret, int(m_filtered.size())));
    m_tipList->show();
    m_tipList->raise();
}

void TermWidget::hideTips() {
    m_selectedIndex = -1;
    if (m_tipList) {
        m_tipList->setSelectedIndex(-1);
        m_tipList->hide();
    }
}

void TermWidget::resetTips() {
    m_inputCommand.clear();
    hideTips();
}

void TermWidget::insertTip(ShortcutCommand *tip) {
    tip->updateUsage();
    // The tip continues what was typed after any leading blanks (which the filter ignores).
    qsizetype typed = m_inputCommand.size();
    for (const QChar c : std::as_const(m_inputCommand)) {
        if (!c.isSpace())
            break;
        --typed;
    }
    const QString rest = tip->command.mid(typed);
    if (m_shown && !rest.isEmpty())
        m_shown->terminal()->paste(rest);
    resetTips();
}

void TermWidget::processCommand(const QString &line) {
    static const QRegularExpression cd(QStringLiteral("cd\\s*([^\\s]*)"));
    const QRegularExpressionMatch m = cd.match(line);
    if (m.hasMatch())
        updateCurrentDirectory(m.captured(1));
}

QString TermWidget::resolveDirectory(const QString &current, const QString &target,
                                     const QString &home) {
    if (target.startsWith(QLatin1Char('/')))
        return target;
    if (target == QLatin1String("~") || target == QLatin1String("~/"))
        return home;
    if (target.startsWith(QLatin1String("~/")))
        return home + QLatin1Char('/') + target.mid(2);
    QString path = current;
    for (const QString &part : target.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (path == QLatin1String("/"))
                continue;
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
            continue;
        }
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += part;
    }
    return path;
}

QCoro::Task<void> TermWidget::updateCurrentDirectory(QString target) {
    QPointer<TermModel> session = m_shown;
    QPointer<TermWidget> self(this);
    if (!session)
        co_return;
    QString home = m_home;
    if (target.startsWith(QLatin1Char('~')) && home.isEmpty() && session->client()) {
        // "~" is the login user's home on the server, asked once.
        const Result<ssh::SshExecResult> r =
            co_await session->client()->run(QStringLiteral("printf '%s' \"$HOME\""));
        if (!session)
            co_return;
        home = r.ok() ? QString::fromUtf8(r.value().output).trimmed() : QString();
        if (home.isEmpty())
            home = session->host()->username == QLatin1String("root")
                       ? QStringLiteral("/root")
                       : QStringLiteral("/home/") + session->host()->username;
        if (self && m_shown == session)
            m_home = home;
    }
    const QString path = resolveDirectory(session->currentDirectory.value(), target, home);
    const bool exists = co_await session->checkServerPathExist(path);
    if (session && exists)
        session->currentDirectory.set(path);
}

void TermWidget::pasteClipboard() {
    if (!m_shown)
        return;
    QString text = QGuiApplication::clipboard()->text();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (!text.isEmpty())
        m_shown->terminal()->paste(text);
}

void TermWidget::selectScreen() {
    if (!m_shown)
        return;
    Terminal *t = m_shown->terminal();
    const int last = t->lineCount() - 1;
    m_shown->terminalController()->setSelection(t->anchor(0, t->lineCount() - t->rows()),
                                                t->anchor(t->columns() - 1, last));
}

void TermWidget::runIntent(int value) {
    auto &logic = Registry::instance().putNew<TermLogic>();
    const TermIntent intent = TermIntent(value);
    switch (intent) {
    case TermIntent::OpenHelp:
        showShortcutOverlayWidget(Registry::instance().putNew<ShortcutLogic>(), window());
        return;
    case TermIntent::FontAdd:
    case TermIntent::FontMini:
        Registry::instance().putNew<ShortcutLogic>().changeTermFontSize(
            intent == TermIntent::FontAdd ? 1 : -1);
        return;
    case TermIntent::NextTerm:
        logic.switchToNextTerm();
        return;
    case TermIntent::PreviousTerm:
        logic.switchToPreviousTerm();
        return;
    default:
        break;
    }
    if (!m_shown)
        return;
    Terminal *t = m_shown->terminal();
    const QString selected = m_shown->terminalController()->selectedText();
    switch (intent) {
    case TermIntent::Copy: {
        QString text = selected;
        if (text.isEmpty()) { // the whole buffer
            QStringList lines;
            for (int i = 0; i < t->lineCount(); ++i)
                lines << t->lineText(i);
            text = lines.join(QLatin1Char('\n'));
        }
        QGuiApplication::clipboard()->setText(text);
        break;
    }
    case TermIntent::Paste:
        pasteClipboard();
        break;
    case TermIntent::AllSelect:
        selectScreen();
        break;
    case TermIntent::Ai:
        Registry::instance().putNew<AiLogic>().ask(selected);
        break;
    case TermIntent::CopyTerm:
        logic.createTerm(m_shown->host(), 0, m_shown->remembered);
        break;
    case TermIntent::CloseTerm:
        closeTermFromTab(m_shown->key);
        break;
    default:
        break;
    }
}

void TermWidget::rightClick(const QPointF &position) {
    resetTips();
    if (!m_shown)
        return;
    const QString selected = m_shown->terminalController()->selectedText();
    if (configNumber(QStringLiteral("right_click_func")).value_or(0) == 1) {
        pasteClipboard();
        return;
    }
    // On the heap and guarded, as anything that rebuilds the page while the menu is open takes
    // this widget, and its menu, away inside exec().
    const QPointer<TermWidget> self(this);
    const QPointer<QMenu> menu = new QMenu(this);
    QAction *copy = menu->addAction(QStringLiteral("复制"));
    QAction *paste = menu->addAction(QStringLiteral("粘贴"));
    QAction *all = menu->addAction(QStringLiteral("全选"));
    QAction *ask = menu->addAction(QStringLiteral("问问小V助手"));
    QAction *chosen = menu->exec(m_view->mapToGlobal(position.toPoint()));
    if (!self || !menu)
        return;
    menu->deleteLater(); // its actions stay valid for the comparisons below
    // The choice runs after the menu's loop has returned, as nothing it changes may take the
    // menu away while it runs.
    if (chosen == copy) {
        if (!selected.isEmpty())
            QGuiApplication::clipboard()->setText(selected);
    } else if (chosen == paste) {
        pasteClipboard();
    } else if (chosen == all) {
        selectScreen();
    } else if (chosen == ask) {
        Registry::instance().putNew<AiLogic>().ask(selected);
        return; // the assistant takes the keyboard
    }
    // The user goes on typing in the terminal.
    m_view->setFocus(Qt::PopupFocusReason);
}

} // namespace vantle
