/*
 * Converts between a JSON array of insert operations and a QTextDocument, and provides the editing
 * helpers that change the same formats. load parses the array into Lines of Pieces, where each
 * line takes its attributes from the line break that ends it, and then writes one block per line,
 * grouping list lines into QTextLists by indent. save walks blocks and fragments back into
 * operations, merges neighbouring text with equal attributes, and ends each block with a "\n" that
 * carries the line's attributes. Attributes the editor cannot show are stored as JSON in user
 * properties, so they survive a load and save round trip.
 */
#include "DeltaDocument.h"

#include "model/RecordCodec.h"

#include <QFont>
#include <QMap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

namespace vantle::delta {

namespace {

// Formatting kept on the text beside what the editor shows: the attributes it does not know,
// each as compact JSON.
constexpr int kInlineExtra = QTextFormat::UserProperty + 0x4d0;
// kLineExtra holds unknown line attributes, kEmbed an embedded object's JSON, and kCodeBlock the
// code-block value. The two colour properties keep a colour's original spelling.
constexpr int kLineExtra = QTextFormat::UserProperty + 0x4d1;
constexpr int kEmbed = QTextFormat::UserProperty + 0x4d2;
constexpr int kCodeBlock = QTextFormat::UserProperty + 0x4d3;
constexpr int kColorText = QTextFormat::UserProperty + 0x4d4;
constexpr int kBackgroundText = QTextFormat::UserProperty + 0x4d5;

// Each embedded object occupies one of these characters in the document text.
const QChar kObject = QChar::ObjectReplacementCharacter;

// A piece is either text or an embed, never both; an embed's text is empty.
struct Piece {
    QString text;   // one line's worth, without a line break
    Json embed;     // set for an embedded object
    Json attributes = Json::object();
};

// A line's attributes come from the operation holding the line break that ends it.
struct Line {
    QList<Piece> pieces;
    Json attributes = Json::object();
};

QString dump(const Json &json) { return QString::fromStdString(json.dump()); }

// An invalid variant or unparseable text gives null Json, so callers test is_object or is_null
// rather than handle errors.
Json undump(const QVariant &value) {
    if (!value.isValid())
        return Json();
    try {
        return Json::parse(value.toString().toStdString());
    } catch (const Json::exception &) {
        return Json();
    }
}

// Only a JSON boolean true counts; 1 and "true" do not.
bool isTrue(const Json &value) { return value.is_boolean() && value.get<bool>(); }

// Callers check is_string first, because get<std::string> throws on any other type.
QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

Result<QList<Line>> parse(const QString &source) {
    Json array;
    try {
        array = Json::parse(source.toStdString());
    } catch (const Json::exception &error) {
        return Error{QStringLiteral("不是有效的 JSON：%1").arg(QString::fromUtf8(error.what()))};
    }
    if (!array.is_array())
        return Error{QStringLiteral("内容不是插入操作的数组")};
    // The list starts with one open line. An empty array therefore yields a single empty line.
    QList<Line> lines(1);
    for (std::size_t i = 0; i < array.size(); ++i) {
        const Json &op = array[i];
        // Error messages number items from 1.
        if (!op.is_object() || !op.contains("insert"))
            return Error{QStringLiteral("第 %1 项不是插入操作").arg(i + 1)};
        for (const auto &[key, value] : op.items())
            if (key != "insert" && key != "attributes")
                return Error{QStringLiteral("第 %1 项含有未知的键 %2").arg(i + 1).arg(QString::fromStdString(key))};
        Json attributes = op.value("attributes", Json::object());
        // An explicit null for attributes is treated as none.
        if (attributes.is_null())
            attributes = Json::object();
        if (!attributes.is_object())
            return Error{QStringLiteral("第 %1 项的格式不是对象").arg(i + 1)};
        const Json &insert = op["insert"];
        if (insert.is_object()) {
            // An embed joins the current line without ending it.
            lines.last().pieces.append(Piece{QString(), insert, attributes});
            continue;
        }
        if (!insert.is_string())
            return Error{QStringLiteral("第 %1 项插入的不是文字").arg(i + 1)};
        const QStringList parts = text(insert).split(QLatin1Char('\n'));
        for (qsizetype p = 0; p < parts.size(); ++p) {
            if (p > 0) {
                // The line break ends the line; its formatting is the line's.
                lines.last().attributes = attributes;
                lines.append(Line());
            }
            if (!parts[p].isEmpty())
                lines.last().pieces.append(Piece{parts[p], Json(), attributes});
        }
    }
    // The text after the last line break (none in a well-formed document) is a line of its own.
    if (lines.size() > 1 && lines.last().pieces.isEmpty())
        lines.removeLast();
    return lines;
}

// The character format of a piece; what it cannot show goes into its extra attributes.
QTextCharFormat charFormat(const Json &attributes, const QTextCharFormat &lineLook) {
    QTextCharFormat format = lineLook;
    Json extra = Json::object();
    for (const auto &[key, value] : attributes.items()) {
        if (key == "bold" && isTrue(value)) {
            format.setFontWeight(QFont::Bold);
        } else if (key == "italic" && isTrue(value)) {
            format.setFontItalic(true);
        } else if (key == "underline" && isTrue(value)) {
            format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        } else if (key == "strike" && isTrue(value)) {
            format.setFontStrikeOut(true);
        } else if (key == "code" && isTrue(value)) {
            format.setFontFixedPitch(true);
            format.setFontFamilies({QStringLiteral("monospace")});
        } else if (key == "link" && value.is_string()) {
            format.setAnchor(true);
            format.setAnchorHref(text(value));
            format.setUnderlineStyle(QTextCharFormat::DotLine);
        } else if ((key == "color" || key == "background") && value.is_string() &&
                   QColor(text(value)).isValid()) {
            if (key == "color") {
                format.setForeground(QColor(text(value)));
                // The colour is stored again as text, so save can return "red" as "red" rather
                // than as a hex name.
                format.setProperty(kColorText, text(value));
            } else {
                format.setBackground(QColor(text(value)));
                format.setProperty(kBackgroundText, text(value));
            }
        } else {
            extra[key] = value;
        }
    }
    if (!extra.empty())
        format.setProperty(kInlineExtra, dump(extra));
    return format;
}

// Header 1 → +3, 2 → +2, 3 → +1. Levels 4 to 6 and 0 get no size change.
int headingSize(int level) { return level >= 1 && level <= 3 ? 4 - level : 0; }

// The look every character of a line shares: headings larger, code blocks in a fixed pitch.
QTextCharFormat lineLook(int heading, bool codeBlock) {
    QTextCharFormat look;
    if (heading > 0) {
        look.setProperty(QTextFormat::FontSizeAdjustment, headingSize(heading));
        look.setFontWeight(QFont::DemiBold);
    }
    if (codeBlock) {
        look.setFontFixedPitch(true);
        look.setFontFamilies({QStringLiteral("monospace")});
    }
    return look;
}

// A translucent grey, so code blocks read on light and dark themes alike.
QColor codeBackground() { return QColor(127, 127, 127, 40); }

// Quotes have only one level. Turning the quote off resets the left margin to 0, whatever set it.
void applyQuote(QTextBlockFormat &format, bool on) {
    if (on) {
        format.setProperty(QTextFormat::BlockQuoteLevel, 1);
        format.setLeftMargin(16);
    } else {
        format.clearProperty(QTextFormat::BlockQuoteLevel);
        format.setLeftMargin(0);
    }
}

// A null value removes the code block. Any other value is stored and also turns on the grey
// background and non-breaking lines.
void applyCodeBlock(QTextBlockFormat &format, const Json &value) {
    if (value.is_null()) {
        format.clearProperty(kCodeBlock);
        format.clearBackground();
        format.setNonBreakableLines(false);
    } else {
        format.setProperty(kCodeBlock, dump(value));
        format.setBackground(codeBackground());
        format.setNonBreakableLines(true);
    }
}

// Returns an empty string when the block is not in a list. Decimal lists are ordered, and for
// other lists the block's marker decides between checked, unchecked and bullet.
QString listKind(const QTextBlock &block) {
    const QTextList *list = block.textList();
    if (!list)
        return QString();
    if (list->format().style() == QTextListFormat::ListDecimal)
        return QStringLiteral("ordered");
    switch (block.blockFormat().marker()) {
    case QTextBlockFormat::MarkerType::Checked:
        return QStringLiteral("checked");
    case QTextBlockFormat::MarkerType::Unchecked:
        return QStringLiteral("unchecked");
    default:
        return QStringLiteral("bullet");
    }
}

// Rebuilds the attributes load recognised, then merges in the kept extras last, so an extra such
// as "header": 7 or "align": "left" is written back as it came.
Json lineAttributes(const QTextBlock &block) {
    Json attributes = Json::object();
    const QTextBlockFormat format = block.blockFormat();
    if (format.headingLevel() >= 1 && format.headingLevel() <= 6)
        attributes["header"] = format.headingLevel();
    const QString list = listKind(block);
    if (!list.isEmpty())
        attributes["list"] = list.toStdString();
    if (format.intProperty(QTextFormat::BlockQuoteLevel) > 0)
        attributes["blockquote"] = true;
    if (format.hasProperty(kCodeBlock)) {
        const Json value = undump(format.property(kCodeBlock));
        // A stored value that no longer parses is written as true.
        attributes["code-block"] = value.is_null() ? Json(true) : value;
    }
    // load stores a list's indent as indent + 1, so list indent 3 is written as "indent": 2.
    const int indent = block.textList() ? block.textList()->format().indent() - 1 : format.indent();
    if (indent > 0)
        attributes["indent"] = indent;
    const Qt::Alignment align = format.alignment() & Qt::AlignHorizontal_Mask;
    if (align & Qt::AlignHCenter)
        attributes["align"] = "center";
    else if (align & Qt::AlignRight)
        attributes["align"] = "right";
    else if (align & Qt::AlignJustify)
        attributes["align"] = "justify";
    const Json extra = undump(format.property(kLineExtra));
    if (extra.is_object())
        for (const auto &[key, value] : extra.items())
            attributes[key] = value;
    return attributes;
}

// Bold requires an explicit weight of at least Bold, so a heading's DemiBold look is not exported
// as bold. Fixed pitch inside a code block belongs to the block, not to an inline "code" mark.
Json inlineAttributes(const QTextCharFormat &format, bool codeBlock) {
    Json attributes = Json::object();
    if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::Bold)
        attributes["bold"] = true;
    if (format.fontItalic())
        attributes["italic"] = true;
    if (format.underlineStyle() == QTextCharFormat::SingleUnderline)
        attributes["underline"] = true;
    if (format.fontStrikeOut())
        attributes["strike"] = true;
    if (format.fontFixedPitch() && !codeBlock)
        attributes["code"] = true;
    // An anchor without a target, as setLink leaves when clearing, writes no link.
    if (format.isAnchor() && !format.anchorHref().isEmpty())
        attributes["link"] = format.anchorHref().toStdString();
    auto colour = [&](const char *key, const QBrush &brush, int textProperty) {
        if (brush.style() == Qt::NoBrush)
            return;
        // The original spelling is kept only while it still names the brush's colour. Example:
        // "red" stays "red", but after a change to blue the colour is written as "#0000ff".
        const QString written = format.stringProperty(textProperty);
        attributes[key] = (!written.isEmpty() && QColor(written) == brush.color()
                               ? written
                               : brush.color().name())
                              .toStdString();
    };
    colour("color", format.foreground(), kColorText);
    colour("background", format.background(), kBackgroundText);
    const Json extra = undump(format.property(kInlineExtra));
    if (extra.is_object())
        for (const auto &[key, value] : extra.items())
            attributes[key] = value;
    return attributes;
}

// Merges a text insert into the previous one when both are text with equal attributes. Example:
// "ab" and "\n", both with no attributes, become one "ab\n". Embeds are never merged, and empty
// attributes are left out of the operation.
void append(Json &ops, Json insert, const Json &attributes) {
    if (insert.is_string() && !ops.empty()) {
        Json &last = ops.back();
        const Json lastAttributes = last.value("attributes", Json::object());
        if (last["insert"].is_string() && lastAttributes == attributes) {
            last["insert"] = last["insert"].get<std::string>() + insert.get<std::string>();
            return;
        }
    }
    Json op = Json::object();
    op["insert"] = std::move(insert);
    if (!attributes.empty())
        op["attributes"] = attributes;
    ops.push_back(std::move(op));
}

} // namespace

Result<void> load(const QString &json, QTextDocument *document) {
    // The document is cleared before parsing, so a parse error leaves it empty. An empty string
    // loads as an empty document with no error.
    document->clear();
    if (json.isEmpty())
        return {};
    Result<QList<Line>> parsed = parse(json);
    if (!parsed)
        return Error{parsed.error()};
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // Open lists keyed by indent, so a nested line can rejoin its parent list after a deeper run.
    QMap<int, QTextList *> openLists;
    bool first = true;
    for (const Line &line : *parsed) {
        // The first line uses the block the cleared document already has; each later line starts a
        // new block.
        if (!first)
            cursor.insertBlock();
        first = false;
        QTextBlockFormat format;
        Json extra = Json::object();
        int heading = 0;
        int indent = 0;
        QString list;
        Json codeBlock;
        // Keys with out-of-range values, such as header 7 or indent 9, land in the extras.
        for (const auto &[key, value] : line.attributes.items()) {
            if (key == "header" && value.is_number_integer() && value.get<int>() >= 1 &&
                value.get<int>() <= 6) {
                heading = value.get<int>();
            } else if (key == "list" && value.is_string() &&
                       QStringList{QStringLiteral("bullet"), QStringLiteral("ordered"),
                                   QStringLiteral("checked"), QStringLiteral("unchecked")}
                           .contains(text(value))) {
                list = text(value);
            } else if (key == "blockquote" && isTrue(value)) {
                applyQuote(format, true);
            } else if (key == "code-block" && (isTrue(value) || value.is_string())) {
                codeBlock = value;
            } else if (key == "indent" && value.is_number_integer() && value.get<int>() >= 1 &&
                       value.get<int>() <= 8) {
                indent = value.get<int>();
            } else if (key == "align" && value.is_string() && text(value) == QLatin1String("center")) {
                format.setAlignment(Qt::AlignHCenter);
            } else if (key == "align" && value.is_string() && text(value) == QLatin1String("right")) {
                format.setAlignment(Qt::AlignRight);
            } else if (key == "align" && value.is_string() && text(value) == QLatin1String("justify")) {
                format.setAlignment(Qt::AlignJustify);
            } else {
                extra[key] = value;
            }
        }
        if (heading > 0)
            format.setHeadingLevel(heading);
        applyCodeBlock(format, codeBlock);
        // A list line carries its indent on the list, not on the block.
        if (list.isEmpty() && indent > 0)
            format.setIndent(indent);
        if (list == QLatin1String("checked"))
            format.setMarker(QTextBlockFormat::MarkerType::Checked);
        else if (list == QLatin1String("unchecked"))
            format.setMarker(QTextBlockFormat::MarkerType::Unchecked);
        if (!extra.empty())
            format.setProperty(kLineExtra, dump(extra));
        const QTextCharFormat look = lineLook(heading, !codeBlock.is_null());
        cursor.setBlockFormat(format);
        cursor.setBlockCharFormat(look);
        // A non-list line closes every open list, so a later list starts its numbering again.
        if (list.isEmpty()) {
            openLists.clear();
        } else {
            QTextListFormat listFormat;
            listFormat.setStyle(list == QLatin1String("ordered") ? QTextListFormat::ListDecimal
                                                                 : QTextListFormat::ListDisc);
            listFormat.setIndent(indent + 1);
            // Returning to a shallower indent closes the deeper lists. Example: ordered at 0,
            // ordered at 1, then ordered at 0 makes the third line join the first list, and the
            // indent-1 list is forgotten. A different style at the same indent starts a new list
            // in that slot.
            openLists.removeIf([indent](auto it) { return it.key() > indent; });
            QTextList *open = openLists.value(indent);
            if (open && open->format().style() == listFormat.style())
                open->add(cursor.block());
            else
                openLists.insert(indent, cursor.createList(listFormat));
        }
        for (const Piece &piece : line.pieces) {
            QTextCharFormat format = charFormat(piece.attributes, look);
            if (piece.embed.is_null()) {
                cursor.insertText(piece.text, format);
            } else {
                format.setProperty(kEmbed, dump(piece.embed));
                // The embed's JSON rides on the character format of its placeholder character.
                cursor.insertText(QString(kObject), format);
            }
        }
    }
    cursor.endEditBlock();
    // Loading cannot be undone, and a freshly loaded document counts as unmodified.
    document->clearUndoRedoStacks();
    document->setModified(false);
    return {};
}

QString save(const QTextDocument *document) {
    Json ops = Json::array();
    // Every block, including the last, ends with a "\n" operation, so saved output always ends in
    // a line break.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const bool codeBlock = block.blockFormat().hasProperty(kCodeBlock);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const Json attributes = inlineAttributes(format, codeBlock);
            const QString content = fragment.text();
            QString run;
            for (const QChar c : content) {
                if (c != kObject) {
                    run.append(c);
                    continue;
                }
                if (!run.isEmpty())
                    append(ops, Json(run.toStdString()), attributes);
                run.clear();
                // An object the editor made itself (none today) has no stored form and is left out.
                const Json embed = undump(format.property(kEmbed));
                if (embed.is_object())
                    append(ops, embed, attributes);
            }
            if (!run.isEmpty())
                append(ops, Json(run.toStdString()), attributes);
        }
        append(ops, Json("\n"), lineAttributes(block));
    }
    return dump(ops);
}

// Embeds are dropped, and each block ends with "\n", including the last.
QString plainText(const QTextDocument *document) {
    QString result;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QString line = block.text();
        line.remove(kObject);
        result += line + QLatin1Char('\n');
    }
    return result;
}

// Gives every block from the selection's start through its end the same kind, as one undo step.
// Any list and quote are removed first, and list kinds then rebuild a single new list over the
// whole range.
void setLineKind(QTextCursor cursor, LineKind kind) {
    QTextDocument *document = cursor.document();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    cursor.beginEditBlock();
    QTextBlock block = document->findBlock(start);
    const QTextBlock last = document->findBlock(end);
    // Blocks are collected before any change, so the range stays fixed while lists are removed and
    // created.
    QList<QTextBlock> blocks;
    for (; block.isValid(); block = block.next()) {
        blocks.append(block);
        if (block == last)
            break;
    }
    int heading = 0;
    if (kind == LineKind::Heading1)
        heading = 1;
    else if (kind == LineKind::Heading2)
        heading = 2;
    else if (kind == LineKind::Heading3)
        heading = 3;
    const bool code = kind == LineKind::CodeBlock;
    for (const QTextBlock &b : blocks) {
        QTextCursor c(b);
        if (QTextList *list = b.textList())
            list->remove(b);
        QTextBlockFormat format = b.blockFormat();
        // An object index of -1 detaches the format from the list it was removed from.
        format.setObjectIndex(-1);
        format.setIndent(0); // leaving a list leaves its indent behind
        format.setHeadingLevel(heading);
        format.setMarker(QTextBlockFormat::MarkerType::NoMarker);
        applyQuote(format, kind == LineKind::Quote);
        applyCodeBlock(format, code ? Json(true) : Json());
        c.setBlockFormat(format);
        // The line's look: size and weight of a heading, the fixed pitch of code.
        c.movePosition(QTextCursor::StartOfBlock);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat look;
        look.setProperty(QTextFormat::FontSizeAdjustment, headingSize(heading));
        look.setFontFixedPitch(code);
        look.setFontFamilies(code ? QStringList{QStringLiteral("monospace")} : QStringList{});
        // Each run gets the new size. Heading lines raise non-bold runs to DemiBold, and leaving a
        // heading turns DemiBold back to Normal, while explicit bold is kept.
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCursor piece(document);
            piece.setPosition(fragment.position());
            piece.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat format = fragment.charFormat();
            const bool inlineCode = format.fontFixedPitch() && !b.blockFormat().hasProperty(kCodeBlock);
            format.setProperty(QTextFormat::FontSizeAdjustment, headingSize(heading));
            if (heading > 0 && format.fontWeight() < QFont::Bold)
                format.setFontWeight(QFont::DemiBold);
            else if (heading == 0 && format.fontWeight() == QFont::DemiBold)
                format.setFontWeight(QFont::Normal);
            // Fixed pitch is forced on for a code block. Outside one it is cleared, except on runs
            // that count as inline code.
            if (code || !inlineCode) {
                format.setFontFixedPitch(code);
                if (!code)
                    format.clearProperty(QTextFormat::FontFamilies);
                else
                    format.setFontFamilies({QStringLiteral("monospace")});
            }
            piece.setCharFormat(format);
        }
        QTextCharFormat blockLook = lineLook(heading, code);
        c.setBlockCharFormat(blockLook);
    }
    // One list covers every selected block at indent 1, which lineAttributes reads back as no
    // indent. Checked and unchecked use disc lists, and their markers are set after the list
    // exists.
    if (kind == LineKind::Bullet || kind == LineKind::Ordered || kind == LineKind::Checked ||
        kind == LineKind::Unchecked) {
        QTextCursor c(document);
        c.setPosition(blocks.first().position());
        c.setPosition(blocks.last().position(), QTextCursor::KeepAnchor);
        QTextListFormat listFormat;
        listFormat.setStyle(kind == LineKind::Ordered ? QTextListFormat::ListDecimal
                                                      : QTextListFormat::ListDisc);
        listFormat.setIndent(1);
        c.createList(listFormat);
        if (kind == LineKind::Checked || kind == LineKind::Unchecked)
            for (const QTextBlock &b : blocks) {
                QTextCursor m(b);
                QTextBlockFormat format = b.blockFormat();
                format.setMarker(kind == LineKind::Checked ? QTextBlockFormat::MarkerType::Checked
                                                           : QTextBlockFormat::MarkerType::Unchecked);
                m.setBlockFormat(format);
            }
    }
    cursor.endEditBlock();
}

// List kinds take precedence over code block, quote and heading. Headings 4 to 6 report as
// Paragraph.
LineKind lineKind(const QTextCursor &cursor) {
    const QTextBlock block = cursor.block();
    const QTextBlockFormat format = block.blockFormat();
    const QString list = listKind(block);
    if (list == QLatin1String("ordered"))
        return LineKind::Ordered;
    if (list == QLatin1String("checked"))
        return LineKind::Checked;
    if (list == QLatin1String("unchecked"))
        return LineKind::Unchecked;
    if (list == QLatin1String("bullet"))
        return LineKind::Bullet;
    if (format.hasProperty(kCodeBlock))
        return LineKind::CodeBlock;
    if (format.intProperty(QTextFormat::BlockQuoteLevel) > 0)
        return LineKind::Quote;
    switch (format.headingLevel()) {
    case 1:
        return LineKind::Heading1;
    case 2:
        return LineKind::Heading2;
    case 3:
        return LineKind::Heading3;
    default:
        return LineKind::Paragraph;
    }
}

// The format for new text typed on a line of this kind, matching the look setLineKind gives
// existing runs.
QTextCharFormat typingFormat(LineKind kind) {
    const int heading = kind == LineKind::Heading1 ? 1 : kind == LineKind::Heading2 ? 2 : kind == LineKind::Heading3 ? 3 : 0;
    const bool code = kind == LineKind::CodeBlock;
    QTextCharFormat format;
    format.setProperty(QTextFormat::FontSizeAdjustment, headingSize(heading));
    format.setFontWeight(heading > 0 ? QFont::DemiBold : QFont::Normal);
    format.setFontFixedPitch(code);
    format.setFontFamilies(code ? QStringList{QStringLiteral("monospace")} : QStringList{});
    return format;
}

// Merging changes only pitch and families, so bold, links and colours stay. Turning it off leaves
// an empty family list.
void setInlineCode(QTextCursor cursor, bool on) {
    QTextCharFormat format;
    format.setFontFixedPitch(on);
    format.setFontFamilies(on ? QStringList{QStringLiteral("monospace")} : QStringList{});
    cursor.mergeCharFormat(format);
}

// An empty address removes the anchor and its target, and it also clears any underline on the
// selected text.
void setLink(QTextCursor cursor, const QString &address) {
    QTextCharFormat format;
    format.setAnchor(!address.isEmpty());
    format.setAnchorHref(address);
    format.setUnderlineStyle(address.isEmpty() ? QTextCharFormat::NoUnderline : QTextCharFormat::DotLine);
    cursor.mergeCharFormat(format);
}

} // namespace vantle::delta
