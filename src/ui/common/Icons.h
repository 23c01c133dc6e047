/*
 * Names the program's line icons and declares the two ways to get one in a colour: a pixmap at a
 * size and device pixel ratio, or a QIcon at a size that defaults to 20.
 */
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vantle {

// The program's line icons, drawn from small SVG templates in the wanted colour.
enum class IconName {
    Dashboard,
    Terminal,
    Blur,
    Note,
    LightBulb,
    Settings,
    Search,
    Close,
    Minimize,
    Maximize,
    Restore,
    Edit,
    Success,
    Error,
    Info,
    Warning,
    Eye,
    EyeOff,
    LinkBroken,
    Plus,
    Menu,
    ChevronLeft,
    Keyboard,
    NoteEdit,
    Swap,
    Code,
    Refresh,
    Screen,
    Chip,
    Folder,
    ArrowUp,
    ArrowDown,
    Storage,
    MapPinEdit,
    Computer,
    File,
    Document,
    Grid,
    SlideShow,
    Pdf,
    ZipFolder,
    Picture,
    Film,
    MusicNote,
    FolderPlus,
    Transfer,
    Pause,
    Play,
    Check,
    ClearAll,
    MoreHorizontal,
    Delete,
    ArrowBack,
    Robot,
    Person,
};

// devicePixelRatio defaults to 1.0, so a caller drawing for a high-density screen passes its
// widget's ratio, as ToastHost does with devicePixelRatioF().
QPixmap iconPixmap(IconName name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
QIcon themedIcon(IconName name, const QColor &color, int size = 20);

} // namespace vantle
