/*
 * Finds "{[$name]}" tokens in a command's text and stores them as entry maps, reads such maps back
 * into Param, and builds the text a command sends. extractSpecialParams writes the keys "index",
 * "start", "end", "content" and "paramName", and paramOf reads the same keys through the lookup
 * helpers, so both sides must keep them identical. fillParams matches inputs to entries by
 * position.
 */
#include "CommandParams.h"

#include <QRegularExpression>

namespace vantle::command_params {

namespace {

// Scans for the first member whose key is text equal to key. A missing key, or one stored under a
// non-text key, gives a default BoxValue.
BoxValue member(const BoxMap &map, const char *key) {
    for (const auto &[name, value] : map)
        if (name.kind() == BoxValue::Kind::Text && name.toText() == QLatin1String(key))
            return value;
    return {};
}

int intMember(const BoxMap &map, const char *key) {
    const BoxValue value = member(map, key);
    // A missing member, or one of any kind other than Int, reads as 0.
    return value.kind() == BoxValue::Kind::Int ? int(value.toInt()) : 0;
}

QString textMember(const BoxMap &map, const char *key) {
    const BoxValue value = member(map, key);
    return value.kind() == BoxValue::Kind::Text ? value.toText() : QString();
}

} // namespace

QList<BoxMap> extractSpecialParams(const QString &text) {
    // "." does not match line breaks: a token cannot span lines.
    static const QRegularExpression token(QStringLiteral("\\{\\[\\$(.*?)\\]\\}"));
    QList<BoxMap> entries;
    QRegularExpressionMatchIterator it = token.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // capturedStart and capturedEnd are UTF-16 offsets, and end is one past the token, so "ls
        // {[$dir]}" gives start 3 and end 11.
        const BoxMap index{{BoxValue(QStringLiteral("start")), BoxValue(qint64(match.capturedStart()))},
                           {BoxValue(QStringLiteral("end")), BoxValue(qint64(match.capturedEnd()))}};
        // content is the whole match and paramName is capture group 1, so "{[$]}" gives an empty
        // paramName.
        entries.append(BoxMap{{BoxValue(QStringLiteral("index")), BoxValue(index)},
                              {BoxValue(QStringLiteral("content")), BoxValue(match.captured(0))},
                              {BoxValue(QStringLiteral("paramName")), BoxValue(match.captured(1))}});
    }
    return entries;
}

Param paramOf(const BoxMap &entry) {
    Param param;
    const BoxValue index = member(entry, "index");
    if (index.kind() == BoxValue::Kind::Map) {
        param.start = intMember(index.toMap(), "start");
        param.end = intMember(index.toMap(), "end");
    }
    param.content = textMember(entry, "content");
    param.paramName = textMember(entry, "paramName");
    return param;
}

QString fillParams(const QString &code, const QList<BoxMap> &params, const QStringList &inputs) {
    QString text = code;
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QString token = paramOf(params[i]).content;
        // Entries with empty content are skipped. inputs.value(i) is empty when there are fewer
        // inputs than entries, so such a token is removed. replace hits every occurrence, so a
        // later entry with the same token finds nothing left to replace.
        if (!token.isEmpty())
            text.replace(token, inputs.value(i));
    }
    return text;
}

QString sendText(const QString &editorText) {
    QString text = editorText;
    // "\r\n" becomes "\n" before the newline is appended, and a lone "\r" is kept. The "\n" is
    // added even when the text already ends with one, so "ls\r\n" becomes "ls\n\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text + QLatin1Char('\n');
}

} // namespace vantle::command_params
