/*
 * Builds icons from inline 24 × 24 SVG fragments. svgOf picks an icon's drawing, with the colour
 * written as the placeholder "C". iconPixmap swaps that placeholder for the colour's hex value,
 * wraps the fragment in an svg root whose opacity is the colour's alpha, and renders it into a
 * transparent pixmap at the device pixel ratio. themedIcon does the same at the application's
 * ratio and wraps the pixmap in a QIcon.
 */
#include "Icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace vantle {

namespace {

// 24 x 24 artwork; "C" stands for the colour.
const char *svgOf(IconName name) {
    // Each case returns SVG elements only, with no svg root; iconPixmap adds the root and the 0 0
    // 24 24 viewBox, so coordinates here are in that 24-unit grid.
    switch (name) {
    case IconName::Dashboard:
        return R"(<path fill="C" d="M3 13h8V3H3v10zm0 8h8v-6H3v6zm10 0h8V11h-8v10zm0-18v6h8V3h-8z"/>)";
    case IconName::Terminal:
        return R"(<rect x="2.5" y="4" width="19" height="16" rx="2.5" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M6.5 9l3 3-3 3" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>
                  <path d="M12 15.5h5" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::Blur:
        return R"(<g fill="C"><circle cx="6" cy="6" r="1.5"/><circle cx="12" cy="6" r="2"/><circle cx="18" cy="6" r="1.5"/>
                  <circle cx="6" cy="12" r="2"/><circle cx="12" cy="12" r="3"/><circle cx="18" cy="12" r="2"/>
                  <circle cx="6" cy="18" r="1.5"/><circle cx="12" cy="18" r="2"/><circle cx="18" cy="18" r="1.5"/></g>)";
    case IconName::Note:
        return R"(<path d="M5 3h10l4 4v14H5z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <path d="M8 11h8M8 15h8M8 7h5" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::LightBulb:
        return R"(<path d="M12 2.5a6.5 6.5 0 0 0-3.8 11.8c.5.4.8 1 .8 1.7V17h6v-1c0-.7.3-1.3.8-1.7A6.5 6.5 0 0 0 12 2.5z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <path d="M9.5 20.5h5" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::Settings:
        // The teeth come from a thick dashed stroke. Its circumference is 2π × 7 ≈ 44, and each
        // dash plus gap is 5.5, so about eight teeth fit; changing r or the dash lengths changes
        // the tooth count.
        return R"(<circle cx="12" cy="12" r="7" fill="none" stroke="C" stroke-width="3.2" stroke-dasharray="2.75 2.75"/>
                  <circle cx="12" cy="12" r="5.6" fill="none" stroke="C" stroke-width="2"/>
                  <circle cx="12" cy="12" r="2" fill="C"/>)";
    case IconName::Search:
        return R"(<circle cx="10.5" cy="10.5" r="6" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M15 15l5.5 5.5" stroke="C" stroke-width="2.2" stroke-linecap="round"/>)";
    case IconName::Close:
        return R"(<path d="M6 6l12 12M18 6L6 18" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)";
    case IconName::Minimize:
        return R"(<path d="M6 12h12" stroke="C" stroke-width="1.6" stroke-linecap="round"/>)";
    case IconName::Maximize:
        return R"(<rect x="6.5" y="6.5" width="11" height="11" rx="1" fill="none" stroke="C" stroke-width="1.6"/>)";
    case IconName::Restore:
        return R"(<rect x="6" y="9" width="9" height="9" rx="1" fill="none" stroke="C" stroke-width="1.6"/>
                  <path d="M9 9V6h9v9h-3" fill="none" stroke="C" stroke-width="1.6" stroke-linejoin="round"/>)";
    case IconName::Edit:
        return R"(<path d="M4 20h4L19 9l-4-4L4 16z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <path d="M13.5 6.5l4 4" stroke="C" stroke-width="2"/>)";
    case IconName::Success:
        // The check mark is fixed white and does not take the requested colour, so it stays
        // visible on the coloured disc; Error, Info and Warning are built the same way.
        return R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M7 12.5l3.2 3.2L17 9" fill="none" stroke="#FFFFFF" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::Error:
        return R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M8.5 8.5l7 7M15.5 8.5l-7 7" stroke="#FFFFFF" stroke-width="2.2" stroke-linecap="round"/>)";
    case IconName::Info:
        return R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M12 11v6" stroke="#FFFFFF" stroke-width="2.2" stroke-linecap="round"/><circle cx="12" cy="7.5" r="1.4" fill="#FFFFFF"/>)";
    case IconName::Warning:
        // The triangle is filled and also stroked in the icon colour at width 1, so its corners
        // come out rounded.
        return R"(<path d="M12 2.5L22.5 21h-21z" fill="C" stroke="C" stroke-width="1" stroke-linejoin="round"/><path d="M12 9v6" stroke="#FFFFFF" stroke-width="2.2" stroke-linecap="round"/><circle cx="12" cy="18" r="1.3" fill="#FFFFFF"/>)";
    case IconName::NoteEdit:
        // The box outline stops short at the top right, leaving room for the pencil drawn by the
        // second path.
        return R"(<path d="M13 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>
                  <path d="M18.5 3.5l2 2L12 14H10v-2z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)";
    case IconName::Swap:
        return R"(<path d="M4 8h14M14 4l4 4-4 4M20 16H6M10 12l-4 4 4 4" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::Code:
        return R"(<path d="M8.5 7L3.5 12l5 5M15.5 7l5 5-5 5M13.5 4.5l-3 15" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::Refresh:
        return R"(<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>
                  <path d="M19.5 4v4h-4" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::Screen:
        return R"(<rect x="2.5" y="4" width="19" height="13" rx="2" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M8 21h8M12 17v4" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::Chip:
        return R"(<rect x="6" y="6" width="12" height="12" rx="1.5" fill="none" stroke="C" stroke-width="2"/>
                  <rect x="9.5" y="9.5" width="5" height="5" fill="C"/>
                  <path d="M9 2.5v3M15 2.5v3M9 18.5v3M15 18.5v3M2.5 9h3M2.5 15h3M18.5 9h3M18.5 15h3" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)";
    case IconName::Folder:
        // The same folder outline appears in ZipFolder and FolderPlus, which differ only in their
        // inner marks.
        return R"(<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)";
    case IconName::ArrowUp:
        return R"(<path d="M12 20V5M6 11l6-6 6 6" fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::ArrowDown:
        return R"(<path d="M12 4v15M6 13l6 6 6-6" fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::Storage:
        return R"(<ellipse cx="12" cy="6" rx="8" ry="3" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3" fill="none" stroke="C" stroke-width="2"/>)";
    case IconName::MapPinEdit:
        return R"(<path d="M12 21s-6.5-6-6.5-11a6.5 6.5 0 0 1 13 0c0 5-6.5 11-6.5 11z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <path d="M10 12.5l.4-1.9 3.4-3.4 1.5 1.5-3.4 3.4z" fill="C"/>)";
    case IconName::File:
        // The page outline with its folded corner is repeated in Document and Pdf, which add their
        // own inner marks.
        return R"(<path d="M6 2.5h8l4.5 4.5v14.5H6z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/><path d="M13.5 2.5V7.5h5" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)";
    case IconName::Document:
        return R"(<path d="M6 2.5h8l4.5 4.5v14.5H6z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/><path d="M13.5 2.5V7.5h5" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <path d="M9 12h6M9 15.5h6M9 19h4" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)";
    case IconName::Grid:
        return R"(<rect x="3.5" y="4" width="17" height="16" rx="1.5" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M3.5 9.5h17M3.5 14.8h17M9.5 4v16" stroke="C" stroke-width="1.8"/>)";
    case IconName::SlideShow:
        return R"(<rect x="3" y="4" width="18" height="12" rx="1.5" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M12 16v4M8.5 21h7" stroke="C" stroke-width="2" stroke-linecap="round"/>
                  <path d="M10 7.5v5l4-2.5z" fill="C"/>)";
    case IconName::Pdf:
        return R"(<path d="M6 2.5h8l4.5 4.5v14.5H6z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/><path d="M13.5 2.5V7.5h5" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <path d="M8.5 17.5c2-1 5-5 4-8-.5-1.5-2 0-1 2 1 2.5 3.5 5 5 5" fill="none" stroke="C" stroke-width="1.6" stroke-linecap="round"/>)";
    case IconName::ZipFolder:
        return R"(<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <path d="M13 9.5v1.5M14.5 11v1.5M13 12.5V14" stroke="C" stroke-width="1.6"/><rect x="12.2" y="14" width="3" height="3" rx=".6" fill="C"/>)";
    case IconName::Picture:
        return R"(<rect x="3" y="4.5" width="18" height="15" rx="2" fill="none" stroke="C" stroke-width="2"/>
                  <circle cx="8.5" cy="9.5" r="1.8" fill="C"/><path d="M4 18l5.5-5.5 3.5 3.5 2.5-2.5L20.5 18" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)";
    case IconName::Film:
        return R"(<rect x="3" y="4" width="18" height="16" rx="1.5" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M7.5 4v16M16.5 4v16M3 8h4.5M3 12h4.5M3 16h4.5M16.5 8H21M16.5 12H21M16.5 16H21" stroke="C" stroke-width="1.6"/>)";
    case IconName::MusicNote:
        return R"(<path d="M9.5 17.5V5l10-2v12" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <circle cx="7" cy="17.5" r="2.5" fill="C"/><circle cx="17" cy="15" r="2.5" fill="C"/>)";
    case IconName::FolderPlus:
        return R"(<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <path d="M12 10.5v6M9 13.5h6" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::Transfer:
        return R"(<path d="M8 20V5M4 9l4-4 4 4M16 4v15M12 15l4 4 4-4" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::Pause:
        return R"(<path d="M8.5 5.5v13M15.5 5.5v13" stroke="C" stroke-width="2.6" stroke-linecap="round"/>)";
    case IconName::Play:
        return R"(<path d="M8 5.5v13l10.5-6.5z" fill="C" stroke="C" stroke-width="1.6" stroke-linejoin="round"/>)";
    case IconName::Check:
        return R"(<path d="M5 12.5l4.5 4.5L19 7.5" fill="none" stroke="C" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::ClearAll:
        return R"(<path d="M5 7h14M5 12h10M5 17h6" stroke="C" stroke-width="2" stroke-linecap="round"/>
                  <path d="M15 15l5 5M20 15l-5 5" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::Computer:
        return R"(<rect x="3" y="4" width="18" height="12" rx="1.5" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M2 20h20" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::Eye:
        return R"(<path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>
                  <circle cx="12" cy="12" r="3" fill="none" stroke="C" stroke-width="1.8"/>)";
    case IconName::EyeOff:
        // Identical to Eye plus one diagonal stroke across it.
        return R"(<path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>
                  <circle cx="12" cy="12" r="3" fill="none" stroke="C" stroke-width="1.8"/>
                  <path d="M4 4l16 16" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)";
    case IconName::LinkBroken:
        return R"(<path d="M10 7.5l1.8-1.8a4 4 0 0 1 5.7 5.7L15.7 13M8.3 11l-1.8 1.8a4 4 0 0 0 5.7 5.7l1.8-1.8" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>
                  <path d="M4 4l2.5 2.5M20 20l-2.5-2.5M8.5 2.5v2.5M2.5 8.5H5M15.5 21.5V19M21.5 15.5H19" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::MoreHorizontal:
        return R"(<circle cx="5.5" cy="12" r="1.8" fill="C"/><circle cx="12" cy="12" r="1.8" fill="C"/><circle cx="18.5" cy="12" r="1.8" fill="C"/>)";
    case IconName::Delete:
        return R"(<path d="M5 7h14M10 4h4M7 7l1 13h8l1-13M10.5 10.5v6M13.5 10.5v6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::ArrowBack:
        return R"(<path d="M19 12H5M11 6l-6 6 6 6" fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::Plus:
        return R"(<path d="M12 5v14M5 12h14" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::Menu:
        return R"(<path d="M4 6.5h16M4 12h16M4 17.5h16" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::ChevronLeft:
        return R"(<path d="M15 5l-7 7 7 7" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case IconName::Robot:
        // The eyes and mouth are black at 0.45 opacity over the head's fill, so they darken
        // whatever colour is given instead of taking it.
        return R"(<path d="M12 2.5v3" stroke="C" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="2.5" r="1.5" fill="C"/>
                  <rect x="4" y="6.5" width="16" height="13" rx="3.5" fill="C"/>
                  <circle cx="9" cy="12.5" r="1.8" fill="black" fill-opacity="0.45"/><circle cx="15" cy="12.5" r="1.8" fill="black" fill-opacity="0.45"/>
                  <path d="M9.5 16.5h5" stroke="black" stroke-opacity="0.45" stroke-width="1.6" stroke-linecap="round"/>
                  <path d="M2 11.5v4M22 11.5v4" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case IconName::Person:
        return R"(<circle cx="12" cy="7.5" r="4.5" fill="C"/>
                  <path d="M3.5 21c0-4.7 3.8-8 8.5-8s8.5 3.3 8.5 8z" fill="C"/>)";
    case IconName::Keyboard:
        return R"(<rect x="2.5" y="6" width="19" height="12" rx="2" fill="none" stroke="C" stroke-width="1.8"/>
                  <path d="M6 10h1M9.5 10h1M13 10h1M16.5 10h1M6 13.5h1M17 13.5h.5M9 14h6" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)";
    }
    // An enum value the switch does not handle gets an empty fragment, and the resulting pixmap
    // has no drawing.
    return "";
}

} // namespace

QPixmap iconPixmap(IconName name, const QColor &color, int size, qreal devicePixelRatio) {
    // fromLatin1 fits these fragments because they are plain ASCII.
    QString body = QString::fromLatin1(svgOf(name));
    // Only the quoted value "C" is replaced, so path data is never touched. The colour is written
    // as #RRGGBB without alpha; alpha goes into the root opacity below.
    body.replace(QLatin1String("\"C\""),
                 QLatin1Char('"') + color.name(QColor::HexRgb) + QLatin1Char('"'));
    const QString svg =
        QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" "
                       "opacity=\"%1\">%2</svg>")
            .arg(color.alphaF())
            .arg(body);
    QSvgRenderer renderer(svg.toUtf8());
    // The pixmap is made in device pixels: size 16 at ratio 2 gives 32 × 32. The 24-unit artwork
    // is scaled to fill it, so a stroke width of 2 comes out about 1.33 logical pixels at size 16.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    // Setting the ratio makes the pixmap lay out at size logical pixels while keeping its sharper
    // detail.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon themedIcon(IconName name, const QColor &color, int size) {
    // Falls back to ratio 1 when no application object exists yet.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return QIcon(iconPixmap(name, color, size, ratio));
}

} // namespace vantle
