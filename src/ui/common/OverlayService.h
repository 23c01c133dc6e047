#pragma once

// Full-window overlays: a layer over the whole window, black at 60 % opacity that fades in
// over 200 ms, with content in a box in its centre. A click on the dimmed area removes the
// overlay; clicks inside the box stay there. The register keeps every overlay shown and not
// yet removed, newest last.

#include <QList>
#include <QPointer>
#include <QSize>
#include <QWidget>

class QVariantAnimation;

namespace vantle {

class OverlayEntry : public QWidget {
    Q_OBJECT
public:
    OverlayEntry(QWidget *window, QWidget *content, QSize boxSize);

    QWidget *box() const { return m_box; }
    QWidget *content() const { return m_content; }
    // The veil's opacity now, 0 to 0.6 while it fades in.
    double veilOpacity() const { return m_veil; }

Q_SIGNALS:
    void removed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QWidget *m_box;
    QPointer<QWidget> m_content;
    QSize m_boxSize;
    double m_veil = 0;
    QVariantAnimation *m_fade;
};

class OverlayService {
public:
    static constexpr double kVeilOpacity = 0.6;
    static constexpr int kFadeMs = 200;

    // Shows content over window (the active or first visible window when null) in a box of the
    // given size; null when there is no window (the content is then deleted).
    static OverlayEntry *showOverlay(QWidget *window, QWidget *content,
                                     QSize boxSize = QSize(300, 450));
    // Removes the entry from the register and from the screen (deleted from the event loop, so
    // it may be called from the entry's own handlers). Nothing happens for an unknown entry.
    static void removeOverlay(OverlayEntry *entry);
    // Removes the newest entry, if any.
    static void removeLastOverlay();
    static QList<OverlayEntry *> entries();
};

} // namespace vantle
