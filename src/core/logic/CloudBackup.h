#pragma once

// The plain text of a cloud backup and its merge back into the store. The text is one JSON
// object with the eight kinds of record in a fixed order, each a list of every stored record's
// JSON form (whatever a page's list shows), written compactly with non-ASCII characters as they
// are. Other installations read it, so the order and the form are kept exactly.

#include "model/RecordCodec.h"
#include "util/Result.h"

#include <QString>

namespace vantle::cloud_backup {

struct Counts {
    int hosts = 0;
    int commands = 0;
    int certificates = 0;
    int groups = 0;
    int commandGroups = 0;
    int notes = 0;
    int noteGroups = 0;
    int forwards = 0;
};

// The backup of every stored record; the counts of each kind when asked. Refused while a kind's
// file is not open or a stored secret cannot be decrypted: the backup would miss them.
Result<QString> plainText(Counts *counts = nullptr);
// The backup's size in kilobytes: the bytes of its encrypted text / 1024, halves away from zero.
qint64 sizeInKb(qsizetype contentBytes);
// The "numberContent" text: the counts in the backup's order, then "size".
QString numberContent(const Counts &counts, qsizetype contentBytes);

// Merges a backup into the store kind by kind: a record whose id is stored replaces it, any
// other is added; nothing is deleted. The first seven kinds must be there ("forwards" may be
// missing); a missing kind or a record that cannot be read ends the merge there, with the kinds
// before it merged. The automatic upload that a change would start on every record waits until
// the end and starts once.
Result<void> updateLocalData(const Json &backup);

} // namespace vantle::cloud_backup
