#pragma once

// Room ui/session: includes only the rooms below it (common, i18n, term, theme); none of them
// includes it.

// The terminal workspace: every open session in its pane (main or right), the selected one of
// each pane, the side panel, the terminal font family, and the operations on tabs. One
// controller for the whole program, looked up in the registry.

#include "TermModel.h"
#include "model/HostModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"
#include "WatchFiles.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace vantle {

class FileManager;
class HighlightApplier;

// Sessions of one pane in opening order.
using TermList = QList<QPointer<TermModel>>;

class TermState : public QObject {
    Q_OBJECT
public:
    Reactive<TermList> terms;
    Reactive<TermList> rightTerms;
    Reactive<QString> nowKey;
    Reactive<QString> rightNowKey;
    Reactive<double> panelWidth{0};
    Reactive<int> panelIndex{0};
    Reactive<QString> fontFamily;
    // The file browser's transfers of every session, and the files under local edit.
    Reactive<QList<QPointer<FileManager>>> transferTasks;
    Reactive<QList<WatchFiles>> watchedFiles;

    static TermModel *find(const TermList &list, const QString &key);
    static QStringList keys(const TermList &list);
    TermModel *mainSession() const { return find(terms.value(), nowKey.value()); }
    TermModel *rightSession() const { return find(rightTerms.value(), rightNowKey.value()); }
};

// A setting's value, or none when it is not stored or not of that kind.
std::optional<bool> configFlag(const QString &name);
std::optional<QString> configText(const QString &name);
std::optional<double> configNumber(const QString &name);

class TermLogic : public Controller {
    Q_OBJECT
public:
    static constexpr double kPanelWidth = 300;

    TermLogic();
    ~TermLogic() override;
    void onInit() override;
    TermState &state() const { return *m_state; }

    // remember false: a host that is not saved (an address from the command line).
    TermModel *createTerm(const HostModelPtr &host, int pane, bool remember = true);
    void closeTerm(const QString &key);
    void closeOtherTerms(const QString &key);
    void copyTerm(const QString &key);
    void copyIp(const QString &key);
    void splitTerm(const QString &key);
    void switchToPreviousTerm();
    void switchToNextTerm();
    void openRight(int index);
    void loadFontFamilyTerm();
    HighlightApplier *highlights() const { return m_highlights; }

signals:
    // One event per chunk of output of any session.
    void onDataWritten();

private:
    TermState *m_state;
    HighlightApplier *m_highlights;
    QTimer m_highlightTimer;
};

} // namespace vantle
