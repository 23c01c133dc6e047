#pragma once

#include <QWidget>
#include <functional>
#include <vector>

class QLineEdit;
class QToolButton;
class QVariantAnimation;

namespace vantle {

class Terminal;

// The broadcast input box of the bar under the terminals: collapsed to a small button, it
// expands into a one-line field whose text is sent to every open session at once.
class ExpandableInputBox : public QWidget {
    Q_OBJECT
public:
    // The terminals to send to, in order: the main pane's sessions, then the right pane's.
    using TerminalsProvider = std::function<std::vector<Terminal *>()>;

    static constexpr int kCollapsedWidth = 42;
    static constexpr int kExpandedWidth = 450;
    static constexpr int kHeight = 30;
    static constexpr int kAnimationMs = 300;
    static constexpr int kRefocusMs = 100;

    explicit ExpandableInputBox(TerminalsProvider terminals, QWidget *parent = nullptr);

    bool expanded() const { return m_expanded; }
    // Expands and gives the field the focus.
    void expand();
    void collapse();
    // Sends the field's text to every terminal; 100 ms later the field is cleared and takes the
    // focus again.
    void send();

    QLineEdit *field() const { return m_field; }
    QToolButton *iconButton() const { return m_icon; }
    QToolButton *sendButton() const { return m_send; }

    // The text a field's content is sent as: "\r\n" becomes "\n", and a "\n" ends it.
    static QString broadcastText(const QString &fieldText);
    // Sends text to one terminal the way the box does: in a bracketed-paste mode the body goes
    // as a paste and the final line end as a typed Enter (a line end inside the paste markers
    // would not run the command); otherwise all of it as typed input.
    static void sendTo(Terminal *terminal, const QString &text);

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void animateTo(int width);

    TerminalsProvider m_terminals;
    bool m_expanded = false;
    QToolButton *m_icon;
    QLineEdit *m_field;
    QToolButton *m_send;
    QVariantAnimation *m_animation;
};

} // namespace vantle
