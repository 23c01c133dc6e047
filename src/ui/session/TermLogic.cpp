/*
 * Keeps the terminal workspace: TermState holds each pane's sessions and selected key as reactive
 * values, and TermLogic opens, closes, copies, splits and cycles sessions by replacing those lists
 * and keys. Output from any session emits onDataWritten, which starts a single-shot timer that
 * runs the highlight rules on the main pane's selected session. The config helpers read one stored
 * setting each and give nothing when it is missing or of another kind.
 */
#include "TermLogic.h"

#include "logic/ConfigServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "nav/IndexLogic.h"
#include "term/HighlightApplier.h"
#include "term/ShortcutLogic.h"
#include "util/Console.h"
#include "util/ErrorLog.h"
#include "util/HeapTrim.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QTimer>
#include <QUuid>

namespace vantle {

// Entries whose session is already deleted are skipped; null when no live session in the list has
// the key.
TermModel *TermState::find(const TermList &list, const QString &key) {
    for (const QPointer<TermModel> &t : list) {
        if (t && t->key == key)
            return t;
    }
    return nullptr;
}

QStringList TermState::keys(const TermList &list) {
    QStringList out;
    for (const QPointer<TermModel> &t : list) {
        if (t)
            out << t->key;
    }
    return out;
}

namespace {

ConfigItemPtr config(const QString &name) {
    return Registry::instance().putNew<ConfigServiceLogic>().loadConfig(name);
}

} // namespace

std::optional<bool> configFlag(const QString &name) {
    const ConfigItemPtr item = config(name);
    if (!item || item->value.kind() != BoxValue::Kind::Bool)
        return std::nullopt;
    return item->value.toBool();
}

std::optional<QString> configText(const QString &name) {
    const ConfigItemPtr item = config(name);
    if (!item || item->value.kind() != BoxValue::Kind::Text)
        return std::nullopt;
    return item->value.toText();
}

// A number may be stored as Int, Double or text; text is trimmed and must parse whole, so " 14 "
// gives 14.0 and "14px" gives nothing.
std::optional<double> configNumber(const QString &name) {
    const ConfigItemPtr item = config(name);
    if (!item)
        return std::nullopt;
    switch (item->value.kind()) {
    case BoxValue::Kind::Int:
        return double(item->value.toInt());
    case BoxValue::Kind::Double:
        return item->value.toDouble();
    case BoxValue::Kind::Text: {
        bool ok = false;
        const double v = item->value.toText().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(v) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

TermLogic::TermLogic()
    : m_state(&Registry::instance().putNew<TermState>())
    , m_highlights(new HighlightApplier(nullptr, this)) {
    // The highlight rules colour the selected main session's new output, unless the page is
    // split.
    // The rules run at most once per display frame however many chunks arrive (what is
    // painted is the same as after a pass per chunk), and less often while costly passes
    // would slow a flood of output.
    m_highlightTimer.setSingleShot(true);
    m_highlightTimer.setInterval(16);
    // The interval set after each pass is the delay of the next start; the second argument is true
    // while the right pane has sessions.
    connect(&m_highlightTimer, &QTimer::timeout, this, [this] {
        if (TermModel *term = m_state->mainSession())
            m_highlights->apply(term->terminal(), !m_state->rightTerms.value().isEmpty());
        m_highlightTimer.setInterval(m_highlights->nextInterval());
    });
    // Only an idle timer is started: chunks that arrive while it waits share its one pass, and
    // steady output cannot keep postponing it as a restart would.
    connect(this, &TermLogic::onDataWritten, this, [this] {
        if (!m_highlightTimer.isActive())
            m_highlightTimer.start();
    });
}

TermLogic::~TermLogic() = default;

void TermLogic::onInit() {
    loadFontFamilyTerm();
    Registry::instance().putNew<ShortcutLogic>().createShortcutsModel();
}

// A missing or non-text setting leaves the family as it is; the stored default choice becomes an
// empty family.
void TermLogic::loadFontFamilyTerm() {
    const std::optional<QString> family = configText(QStringLiteral("font_family_term"));
    if (!family)
        return;
    m_state->fontFamily.set(*family == QStringLiteral("默认") ? QString() : *family);
}

TermModel *TermLogic::createTerm(const HostModelPtr &host, int pane, bool remember) {
    if (!host)
        return nullptr;
    // The random UUID keeps the key unique when the same host is open in several tabs; host id and
    // username follow after "&&".
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("&&") +
                        host->id + QLatin1Char('_') + host->username;
    // The connection time is set on the host either way but stored only when remember is true; a
    // failed save is reported and the tab still opens.
    host->lastConnection = QDateTime::currentDateTime();
    if (Result<void> saved = remember
                                 ? Registry::instance().putNew<HostServiceLogic>().updateHost(host)
                                 : Result<void>();
        !saved.ok())
        reportBackgroundError(saved.error());

    auto *term =
        new TermModel(std::make_unique<Terminal>(Terminal::kSessionHistory), host, key, this);
    term->remembered = remember;
    if (pane == 0) {
        TermList list = m_state->terms.value();
        list.append(term);
        m_state->terms.set(list);
        m_state->nowKey.set(key);
    } else {
        TermList list = m_state->rightTerms.value();
        list.append(term);
        m_state->rightTerms.set(list);
        m_state->rightNowKey.set(key);
    }
    // The panel and menu settings apply only while the page is not split; a setting that is not
    // stored leaves its width alone.
    if (m_state->rightTerms.value().isEmpty()) {
        if (const std::optional<bool> open = configFlag(QStringLiteral("term_auto_open_panel")))
            m_state->panelWidth.set(*open ? kPanelWidth : 0);
        if (const std::optional<bool> close = configFlag(QStringLiteral("term_auto_close_menu")))
            Registry::instance().putNew<IndexLogic>().state().menuWidth.set(
                *close ? 0 : IndexState::kMenuWidth);
    }
    QPointer<TermLogic> self(this);
    term->reConnect([self] {
        if (self)
            emit self->onDataWritten();
    });
    // A new tab looks connected while the connection is under way; a failure that already
    // happened (a key that cannot be decoded) stays visible.
    if (term->status.value() != TermModel::Disconnected)
        term->status.set(TermModel::Connected);
    if (pane == 0)
        m_state->terms.refresh();
    else
        m_state->rightTerms.refresh();
    return term;
}

void TermLogic::closeTerm(const QString &key) {
    TermModel *term = TermState::find(m_state->terms.value(), key);
    const bool inMain = term != nullptr;
    if (!term)
        term = TermState::find(m_state->rightTerms.value(), key);
    if (!term) {
        consoleLine(QStringLiteral("Term with key %1 not found.").arg(key));
        return;
    }
    // Removes the key and any entry whose session is already deleted; a pane's list is set only
    // when it got shorter, so an unchanged pane sends no update.
    auto without = [&key](TermList list) {
        list.removeIf([&key](const QPointer<TermModel> &t) { return !t || t->key == key; });
        return list;
    };
    const TermList main = without(m_state->terms.value());
    const TermList right = without(m_state->rightTerms.value());
    if (main.size() != m_state->terms.value().size())
        m_state->terms.set(main);
    if (right.size() != m_state->rightTerms.value().size())
        m_state->rightTerms.set(right);
    m_highlights->forget(term->terminal());
    term->close();
    term->deleteLater();
    trimHeapSoon();
    // The main selection moves to the first remaining tab; when none remains, nowKey keeps the
    // closed key and mainSession() finds nothing.
    if (m_state->nowKey.value() == key && !main.isEmpty())
        m_state->nowKey.set(main.first()->key);
    // The right pane shows its first remaining session when its selected one closes.
    if (!inMain && m_state->rightNowKey.value() == key && !right.isEmpty())
        m_state->rightNowKey.set(right.first()->key);
}

void TermLogic::closeOtherTerms(const QString &key) {
    // keys() is a snapshot taken before the loop, since each closeTerm replaces the list; only the
    // main pane is affected.
    for (const QString &other : TermState::keys(m_state->terms.value())) {
        if (other != key)
            closeTerm(other);
    }
}

// Copy, copy-IP and split look the key up in the main pane only; a key from the right pane does
// nothing.
void TermLogic::copyTerm(const QString &key) {
    if (TermModel *term = TermState::find(m_state->terms.value(), key))
        createTerm(term->host(), 0, term->remembered);
}

void TermLogic::copyIp(const QString &key) {
    if (TermModel *term = TermState::find(m_state->terms.value(), key))
        QGuiApplication::clipboard()->setText(term->host()->ipAddress);
}

void TermLogic::splitTerm(const QString &key) {
    if (TermModel *term = TermState::find(m_state->terms.value(), key)) {
        Registry::instance().putNew<IndexLogic>().state().menuWidth.set(0);
        createTerm(term->host(), 1, term->remembered);
    }
}

void TermLogic::switchToPreviousTerm() {
    const QStringList keys = TermState::keys(m_state->terms.value());
    if (keys.isEmpty())
        return;
    // indexOf gives -1 for a key not in the list; -1 and 0 both wrap to the last tab, so with keys
    // a, b, c and a selected the result is c.
    const qsizetype i = keys.indexOf(m_state->nowKey.value());
    m_state->nowKey.set(keys[i <= 0 ? keys.size() - 1 : i - 1]);
}

void TermLogic::switchToNextTerm() {
    const QStringList keys = TermState::keys(m_state->terms.value());
    if (keys.isEmpty())
        return;
    const qsizetype i = keys.indexOf(m_state->nowKey.value());
    // An unknown key or the last tab goes to the first; with a, b, c and b selected the result is
    // c.
    m_state->nowKey.set(keys[(i < 0 || i + 1 >= keys.size()) ? 0 : i + 1]);
}

void TermLogic::openRight(int index) {
    if (index == m_state->panelIndex.value()) {
        m_state->panelWidth.set(m_state->panelWidth.value() == kPanelWidth ? 0 : kPanelWidth);
        return;
    }
    // A different index while the panel is open closes it first, then switches and reopens it 400
    // ms later; the guarded pointer stops the delayed step if the state is gone.
    if (m_state->panelWidth.value() != 0) {
        m_state->panelWidth.set(0);
        QPointer<TermState> state(m_state);
        QTimer::singleShot(400, m_state, [state, index] {
            if (!state)
                return;
            state->panelIndex.set(index);
            state->panelWidth.set(kPanelWidth);
        });
        return;
    }
    m_state->panelIndex.set(index);
    m_state->panelWidth.set(kPanelWidth);
}

} // namespace vantle
