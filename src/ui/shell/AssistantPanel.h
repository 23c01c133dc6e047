#pragma once

#include "common/BlurPanel.h"

#include <QPropertyAnimation>

namespace vantle {

// The floating assistant layer at the bottom right: 380 wide, its height animated; it holds a
// close button and the assistant page.
class AssistantPanel : public BlurPanel {
    Q_OBJECT
    Q_PROPERTY(int panelHeight READ panelHeight WRITE setPanelHeight)
public:
    static constexpr int kWidth = 380;
    static constexpr int kAnimationMs = 300;

    explicit AssistantPanel(QWidget *parent);

    int panelHeight() const { return m_height; }
    void setPanelHeight(int height);
    bool isOpen() const { return m_targetHeight > 0; }

    // Opens 100 ms later, to 94 % of the window height.
    void open();
    void close();
    void followWindowSize();
    void setPage(QWidget *page);

Q_SIGNALS:
    void closedByUser();

private:
    void animateTo(int height);
    void applyTint();

    int m_height = 0;
    int m_targetHeight = 0;
    QPropertyAnimation m_animation;
    QWidget *m_pageHolder;
};

} // namespace vantle
