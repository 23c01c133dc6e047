#pragma once

#include <QObject>
#include <QPointer>

namespace vantle {

class HomePage;

// The root of the interface: applies the theme in force and the interface font to the whole
// application, and re-applies them whenever either changes.
class MyApp : public QObject {
    Q_OBJECT
public:
    explicit MyApp(QObject *parent = nullptr);
    // The window whose size is reported on each layout; built after the theme and font exist.
    void setHome(HomePage *home) { m_home = home; }

    // Reads the font and theme settings and sends the start-up request.
    void start();
    // Lays out the root again with the current theme and font.
    void build();

private:
    QPointer<HomePage> m_home;
};

} // namespace vantle
