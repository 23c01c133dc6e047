#pragma once

// Room ui/market: includes only the rooms below it (common, i18n, term, theme); none of them
// includes it.

// The command market page: classes, a search, one page of shared commands as cards with their
// download, removal and preview, and the page buttons.

#include <QWidget>

class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace vantle {

struct CommandMarketModel;
class NewDialog;

class CommandMarketPage : public QWidget {
    Q_OBJECT
public:
    explicit CommandMarketPage(QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuildSoon();
    void rebuild();
    QWidget *card(const CommandMarketModel &command, QWidget *parent);

    QLineEdit *m_search;
    QWidget *m_classes = nullptr;
    QHBoxLayout *m_classRow;
    QVBoxLayout *m_list;
    QWidget *m_cards = nullptr;
    QHBoxLayout *m_pagesRow;
    QWidget *m_pages = nullptr;
    bool m_pending = false;
    // The market's controller was started by this page and is loading already.
    bool m_justStarted = false;
};

// The download flow of one market command: the question, then a local copy and the use count.
void downloadMarketCommand(const CommandMarketModel &command, QWidget *anchor);
NewDialog *openDownloadAgreement(QWidget *anchor);

} // namespace vantle
