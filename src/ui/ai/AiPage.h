#pragma once

// Room ui/ai: includes only the rooms below it (common, i18n, term, theme); none of them includes
// it.

#include <QList>
#include <QElapsedTimer>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace vantle {

class AiChat;
class MarkdownView;

// The assistant's chat: the conversation above, each message under a small round avatar in a
// bubble rendered as Markdown, and an input field below; Enter sends what was typed. Questions
// handed over through AiLogic are sent too. Answers grow in their own bubble as they stream
// in, and the list follows them to its end.
class AiPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBodyPoints = 15;

    explicit AiPage(QWidget *parent = nullptr);

    AiChat *chat() const { return m_chat; }
    QLineEdit *input() const { return m_input; }
    QScrollArea *messageList() const { return m_scroll; }
    int shownCount() const { return int(m_entries.size()); }
    // The rendered text of the message at index, as plain text; its notice.
    QString shownText(int index) const;
    QString shownNotice(int index) const;
    MarkdownView *bubbleText(int index) const;
    QFrame *bubble(int index) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        QWidget *row = nullptr;
        QLabel *avatar = nullptr;
        QFrame *bubble = nullptr;
        MarkdownView *text = nullptr;
        QLabel *notice = nullptr;
        bool dirty = true;
    };

    void submit();
    void addEntry(int index);
    void markDirty(int index);
    void renderDirty();
    void render(int index);
    void fit(Entry &entry);
    void fitAll();
    void styleEntry(int index);
    void applyTheme();
    void scrollSoon();
    void scrollToEnd();
    int bubbleMaxWidth() const;

    AiChat *m_chat;
    QScrollArea *m_scroll;
    QWidget *m_listContent;
    QVBoxLayout *m_listLayout;
    QLineEdit *m_input;
    QList<Entry> m_entries;
    QTimer *m_renderTimer;
    QElapsedTimer m_lastRender;
    static constexpr qint64 kRenderGapMs = 200;
    QTimer *m_scrollTimer;
    QPropertyAnimation *m_scrollAnimation;
};

} // namespace vantle
