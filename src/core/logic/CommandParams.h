#pragma once

// Parameters of a saved command: tokens "{[$name]}" in its text, found left to right, one entry
// per occurrence with its UTF-16 offsets; and the text a command sends once its parameters are
// filled in. The entries are stored and synced as they are made here: keep their form exact.

#include "store/BoxValue.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vantle::command_params {

// One parameter entry read back from its stored map.
struct Param {
    int start = 0;
    int end = 0;
    QString content;   // the whole token, "{[$name]}"
    QString paramName; // the name inside it, possibly empty
};

// The entries of every token in text, in order: a map {"index": {"start", "end"}, "content",
// "paramName"}. A token is "{[$", the shortest run without line breaks, then "]}".
QList<BoxMap> extractSpecialParams(const QString &text);
// An entry as stored; nothing is assumed about maps that lack a member.
Param paramOf(const BoxMap &entry);
// The stored text with each entry's token replaced, everywhere, by its input (in entry order,
// so the first of two entries with the same token decides).
QString fillParams(const QString &code, const QList<BoxMap> &params, const QStringList &inputs);
// What a send dialog hands to the terminals: line ends as "\n", one "\n" at the end.
QString sendText(const QString &editorText);

} // namespace vantle::command_params
