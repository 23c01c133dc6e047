#pragma once

// Rich-text notes are stored as a JSON array of insert operations: each an object whose "insert"
// holds a piece of text (or an embedded object) and whose "attributes" hold that piece's
// formatting. A line's own formatting (heading, list, quote, code block, indent, alignment) sits
// on the line break that ends it, and the document ends with a line break.
//
// These functions move a note between that form and a QTextDocument. Formatting the editor does
// not know, and embedded objects, are kept on the text they belong to and written back unchanged.

#include "util/Result.h"

#include <QString>

class QTextDocument;
class QTextCursor;
class QTextCharFormat;

namespace vantle::delta {

// Replaces the document's content with the operations of json. Empty text gives an empty
// document. Fails, leaving the document empty, when the text is not an array of insert
// operations.
Result<void> load(const QString &json, QTextDocument *document);

// The document as the JSON array of insert operations, compact.
QString save(const QTextDocument *document);

// The document's plain text as the operations hold it: every line ends with a line break and
// embedded objects are left out.
QString plainText(const QTextDocument *document);

// The editor's line formats: applied to the blocks the cursor touches.
enum class LineKind { Paragraph, Heading1, Heading2, Heading3, Bullet, Ordered, Checked, Unchecked, Quote, CodeBlock };
void setLineKind(QTextCursor cursor, LineKind kind);
LineKind lineKind(const QTextCursor &cursor);
// The look text typed into a line of that kind takes: a heading's size, the fixed pitch of code.
QTextCharFormat typingFormat(LineKind kind);

// The inline code look (a fixed-pitch font) on or off for the selection.
void setInlineCode(QTextCursor cursor, bool on);
// A link on the selection; an empty address removes it.
void setLink(QTextCursor cursor, const QString &address);

} // namespace vantle::delta
