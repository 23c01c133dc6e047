/*
 * Wraps QTextBrowser so that Markdown renders without loading anything and the widget sizes itself
 * to its text. The document subclass and MarkdownView::loadResource both return an empty resource,
 * and NoImageHandler draws a fixed picture icon in place of every image. setMarkdownText parses
 * with the GitHub dialect and HTML turned off, then styles code through styleMarkdownCode and
 * recolours links in styleRuns. fitTo sizes the widget afterwards. Both styling passes first
 * collect the positions to change and only then edit the document.
 */
#include "MarkdownView.h"

#include "common/Desktop.h"
#include "common/Icons.h"
#include "theme/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextObjectInterface>
#include <cmath>

namespace vantle {

namespace {

// Families in order of preference, with the system fixed font and the generic monospace name last
// as fallbacks; Qt uses the first family in the list that is available.
QStringList monospaceFamilies() {
    QStringList families{QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono"),
                         QStringLiteral("Noto Sans Mono CJK SC")};
    families << QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
             << QStringLiteral("monospace");
    return families;
}

// The document itself reads local files and data: addresses when its view finds nothing.
class ClosedDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // An empty variant for every resource type and address leaves anything the text names
    // unloaded.
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// Draws a picture sign where the text names a picture. Qt's own image handler reads the named
// file from the disk when the document has no such resource.
class NoImageHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;
    // Every image is laid out as an 18-by-18 square, whatever size the Markdown asked for.
    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &) override {
        return QSizeF(kSize, kSize);
    }
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                    const QTextFormat &) override {
        // Uses the pixel ratio of the device being painted, or 1 when there is none, so the icon
        // is drawn sharp.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect.topLeft(),
                            iconPixmap(IconName::Picture, Theme::current().hint(), kSize, ratio));
    }

private:
    static constexpr int kSize = 18;
};

} // namespace

MarkdownView::MarkdownView(QWidget *parent)
    : QTextBrowser(parent) {
    // The view is the document's parent, so the view owns it.
    setDocument(new ClosedDocument(this));
    m_imageHandler = new NoImageHandler(this);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With link opening off, a click only emits anchorClicked, and the lambda below decides what
    // to open.
    setOpenLinks(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none;"
                                 " padding: 0; margin: 0; }"));
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    // With a fixed policy the size comes only from fitTo's setFixedSize, not from the layout.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        // The scheme is compared without case. Every other scheme, and a relative link with no
        // scheme, is ignored.
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            (void)openUrl(url.toString());
    });
}

QVariant MarkdownView::loadResource(int, const QUrl &) {
    return {};
}

void MarkdownView::setMarkdownText(const QString &text, const QColor &textColor,
                                   const QColor &codeFill, int bodyPoints) {
    QFont body = interfaceFont(interfaceFontFamily().value(), bodyPoints);
    document()->setDefaultFont(body);
    document()->setMarkdown(text,
                            QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                            QTextDocument::MarkdownNoHTML));
    // The zero margin is set again after the new text is parsed, so it also applies to the
    // document setMarkdown produced.
    document()->setDocumentMargin(0);
    // The image handler is registered on each call, after parsing, so every image object in the
    // new text is drawn as the icon.
    document()->documentLayout()->registerHandler(QTextFormat::ImageObject, m_imageHandler);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, textColor);
    const QColor link = linkColor();
    palette.setColor(QPalette::Link, link);
    setPalette(palette);
    // Code and link styling run last, on the parsed text, and override the formats the parser
    // chose.
    styleRuns(codeFill, link, bodyPoints);
}

QColor MarkdownView::linkColor() {
    // Readable on the reply bubbles of each theme.
    return Theme::current().dark ? QColor(0x8A, 0xB4, 0xFF) : QColor(0x1A, 0x4F, 0xD6);
}

void MarkdownView::styleRuns(const QColor &codeFill, const QColor &link, int bodyPoints) {
    // The bubble is narrow: long code lines wrap.
    styleMarkdownCode(document(), codeFill, bodyPoints * 1.2, true);
    // Ranges first: changing formats splits and merges the fragments being walked.
    QList<std::pair<int, int>> links;
    // Collects the span [position, position + length) of every anchor fragment in every block.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isAnchor())
                links.append({fragment.position(), fragment.position() + fragment.length()});
        }
    QTextCursor cursor(document());
    // One edit block makes all link recolouring a single undo step.
    cursor.beginEditBlock();
    QTextCharFormat format;
    format.setForeground(link);
    for (const auto &[start, end] : links) {
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        // Merging sets only the foreground, so each link keeps its other character formats.
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
}

void styleMarkdownCode(QTextDocument *document, const QColor &codeFill, qreal codePoints,
                       bool wrapBlocks) {
    // The code format carries the monospace families, fixed pitch and, when codePoints is
    // positive, a point size; with 0 the size is left as it was.
    QTextCharFormat code;
    code.setFontFamilies(monospaceFamilies());
    code.setFontFixedPitch(true);
    if (codePoints > 0)
        code.setFontPointSize(codePoints);
    // Ranges first: changing formats splits and merges the fragments being walked.
    struct Range {
        int start;
        int end;
        bool block;
    };
    QList<Range> ranges;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        // A block counts as code when it has a fence or language property or non-breakable lines.
        // Its whole text becomes one range and its fragments are not examined.
        if (format.hasProperty(QTextFormat::BlockCodeFence) ||
            format.hasProperty(QTextFormat::BlockCodeLanguage) || format.nonBreakableLines()) {
            // length() includes the block separator, so -1 ends the range at the block's last
            // character: a block at position 10 with length 5 gives 10 to 14.
            ranges.append({block.position(), block.position() + block.length() - 1, true});
            continue;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Inline code is recognised by its fixed-pitch character format.
            if (fragment.isValid() && fragment.charFormat().fontFixedPitch())
                ranges.append({fragment.position(), fragment.position() + fragment.length(), false});
        }
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (const Range &range : ranges) {
        cursor.setPosition(range.start);
        // Block ranges get the fill and 6-pixel side margins on the block format, set while the
        // cursor is still collapsed at the start. Inline ranges get the fill on their characters
        // instead.
        if (range.block) {
            QTextBlockFormat format = cursor.blockFormat();
            format.setBackground(codeFill);
            format.setLeftMargin(6);
            format.setRightMargin(6);
            // Non-breakable lines are turned off only when wrapping is asked for, so that long
            // code lines wrap.
            if (wrapBlocks)
                format.setNonBreakableLines(false);
            cursor.setBlockFormat(format);
        }
        cursor.setPosition(range.end, QTextCursor::KeepAnchor);
        QTextCharFormat format = code;
        if (!range.block)
            format.setBackground(codeFill);
        // Merging keeps each range's other formats, such as bold or links, and adds the code font
        // on top.
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
}

// Lays the text out at maxWidth and takes the ideal width rounded up, capped at maxWidth. It then
// lays out again at that width to read the height. With maxWidth 380, a short line of ideal width
// 120.3 gives a width of 121, and a long paragraph gives 380. Width and height are at least 1.
void MarkdownView::fitTo(int maxWidth) {
    maxWidth = qMax(1, maxWidth);
    QTextDocument *doc = document();
    doc->setTextWidth(maxWidth);
    const int width = qMin(maxWidth, qMax(1, int(std::ceil(doc->idealWidth()))));
    doc->setTextWidth(width);
    const int height = int(std::ceil(doc->documentLayout()->documentSize().height()));
    setFixedSize(width, qMax(1, height));
}

} // namespace vantle

#include "MarkdownView.moc"
