#pragma once

// The session's side of ZMODEM transfers: where an offered file goes (a folder the user picks,
// shown with the offered name and size, and a question when a file of that name is there) and
// which local file is sent (a file the user picks), with the progress lines they write into the
// terminal. The choosers are file dialogs asked through UserQuestion; a test or benchmark that
// is not about them may put its own in.

#include "ZmodemSession.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vantle {

class ZmodemChoosers {
public:
    // A folder or a file the user picks; nothing when they cancel. Empty: the file dialogs.
    using Chooser = std::function<QCoro::Task<std::optional<QString>>()>;
    static void setFolderChooser(Chooser chooser);
    static void setFileChooser(Chooser chooser);
};

// The text writer puts ordinary output into the terminal.
using ZmodemTextWriter = std::function<void(const QString &)>;

// Each offered file: a name with control characters is refused; otherwise a folder is asked for
// (cancelled, the file is skipped), and when the folder holds that name already, whether to
// replace it, keep both ("name (1).ext") or skip. The file is written as "name.part", created
// new and never through a link, with a progress line; complete, it takes its name and "Received"
// is shown; broken off, it stays as "name.part" and the terminal says so.
std::function<void(ZmodemOfferPtr)> zmodemReceiveHandler(ZmodemTextWriter write);
// A request for files: one file is asked for; cancelled, none is sent.
std::function<void(ZmodemReply)> zmodemSendHandler(ZmodemTextWriter write);

// "\r", ESC "[K", the name, ": ", the percentage with one decimal, "%".
QString zmodemProgressLine(const QString &name, qint64 total, qint64 size);

} // namespace vantle
