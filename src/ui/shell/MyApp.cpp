/*
 * Keeps the application-wide palette, font and style sheet in step with the current theme model
 * and interface font family. The constructor seeds the default font, subscribes build() to both
 * values and builds once. Later, start() reads the stored font_family and theme_model settings and
 * sets whichever differs; each such set reaches build() through those subscriptions. build() only
 * reads Theme::current() and the font value, so it can run any number of times.
 */
#include "MyApp.h"

#include "HomePage.h"
#include "i18n/Messages.h"
#include "logic/ConfigServiceLogic.h"
#include "theme/Theme.h"
#include "util/Console.h"

#include <QApplication>
#include <QPalette>

namespace vantle {

MyApp::MyApp(QObject *parent) : QObject(parent) {
    // Qt's own controls (text field menus, file dialogs) speak the interface's language too.
    installQtTranslations();
    Registry::instance().putNew<ConfigServiceLogic>();
    interfaceFontFamily().set(QString::fromLatin1(kDefaultFontFamily));
    // Subscribed before the first build, so any later change to either value lays the root out
    // again.
    mainThemeModel().subscribe(this, [this] { build(); });
    interfaceFontFamily().subscribe(this, [this] { build(); });
    build();
}

void MyApp::start() {
    auto &configs = Registry::instance().putNew<ConfigServiceLogic>();
    // Only a text value is used; a missing item or a value of another kind leaves the font as it
    // is, and the literal compared below maps back to the default family.
    if (ConfigItemPtr font = configs.loadConfig(QStringLiteral("font_family"));
        font && font->value.kind() == BoxValue::Kind::Text) {
        const QString value = font->value.toText();
        const QString family =
            value == QStringLiteral("默认") ? QString::fromLatin1(kDefaultFontFamily) : value;
        // Setting announces even an equal value; the root is laid out again only on a change.
        if (family != interfaceFontFamily().value())
            interfaceFontFamily().set(family);
    }
    // As with the font, a missing or non-integer theme_model setting keeps the current theme, and
    // an equal value is not set again, so it causes no rebuild.
    if (ConfigItemPtr theme = configs.loadConfig(QStringLiteral("theme_model"));
        theme && theme->value.kind() == BoxValue::Kind::Int &&
        int(theme->value.toInt()) != mainThemeModel().value())
        mainThemeModel().set(int(theme->value.toInt()));
}

void MyApp::build() {
    // The first build, from the constructor, has no home window yet, so the size is logged only
    // after setHome().
    if (m_home)
        consoleLine(QStringLiteral("屏幕宽度: %1\n屏幕高度: %2").arg(m_home->width()).arg(m_home->height()));
    const Theme &theme = Theme::current();
    QPalette palette;
    palette.setColor(QPalette::Window, theme.background);
    palette.setColor(QPalette::WindowText, theme.text);
    palette.setColor(QPalette::Base, theme.background);
    palette.setColor(QPalette::AlternateBase, theme.surface);
    palette.setColor(QPalette::Text, theme.text);
    palette.setColor(QPalette::Button, theme.primary);
    // Button text and highlighted text stay white in every theme; the other roles take the theme's
    // background, surface, text, primary and hint colors.
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, theme.primary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, theme.hint());
    palette.setColor(QPalette::ToolTipBase, theme.surface);
    palette.setColor(QPalette::ToolTipText, theme.text);
    QApplication::setPalette(palette);
    QApplication::setFont(interfaceFont(interfaceFontFamily().value()));
    qApp->setStyleSheet(theme.styleSheet());
    // The window is repainted because its palette, font and style sheet changed under it.
    if (m_home)
        m_home->update();
}

} // namespace vantle
