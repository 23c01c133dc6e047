#pragma once

// The session's side of ZMODEM transfers: where an offered file goes (a folder the user picks)
// and which local file is sent (a file the user picks), with the progress lines they write into
// the terminal. The choosers are the desktop's file dialogs; tests put their own in.

#include "ZmodemSession.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vantle {

class ZmodemChoosers {
public:
    // A folder or a file the user picks; nothing when they cancel.
    using Chooser = std::function<QCoro::Task<std::optional<QString>>()>;
    static void setFolderChooser(Chooser chooser);
    static void setFileChooser(Chooser chooser);
    static Chooser folderChooser();
    static Chooser fileChooser();
};

// The text writer puts ordinary output into the terminal.
using ZmodemTextWriter = std::function<void(const QString &)>;

// Each offered file: a folder is asked for; cancelled, the file is skipped; otherwise it is
// written there under the last component of its name, with a progress line, and "Received".
std::function<void(ZmodemOfferPtr)> zmodemReceiveHandler(ZmodemTextWriter write);
// A request for files: one file is asked for; cancelled, none is sent.
std::function<void(std::function<void(QList<ZmodemOutgoing>)>)>
zmodemSendHandler(ZmodemTextWriter write);

// "\r", ESC "[K", the name, ": ", the percentage with one decimal, "%".
QString zmodemProgressLine(const QString &name, qint64 total, qint64 size);

} // namespace vantle
