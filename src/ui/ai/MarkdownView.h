#pragma once

#include <QTextBrowser>

namespace vantle {

// Gives the code of a document rendered from Markdown its look: fenced and indented blocks and
// inline code in a monospace font over codeFill, at codePoints when that is above 0. With
// wrapBlocks a long code line wraps instead of running out of sight.
void styleMarkdownCode(QTextDocument *document, const QColor &codeFill, qreal codePoints = 0,
                       bool wrapBlocks = false);

// Markdown from a server, shown read-only and sized to its text. Nothing the text names is
// ever loaded: no image, file or address is fetched to render it, and raw HTML in the text
// shows as text. A link opens in the desktop's browser only when the user clicks it, and only
// for http and https addresses.
class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);

    // Renders text: paragraphs at bodyPoints, code in a monospace font at 1.2 times that size.
    void setMarkdownText(const QString &text, const QColor &textColor, const QColor &codeFill,
                         int bodyPoints = 15);
    // Lays the text out at most maxWidth wide and takes exactly the size it needs.
    void fitTo(int maxWidth);

    QVariant loadResource(int type, const QUrl &name) override;

private:
    static QColor linkColor();
    void styleRuns(const QColor &codeFill, const QColor &link, int bodyPoints);

    QObject *m_imageHandler;
};

} // namespace vantle
