#pragma once

// Plays a Lottie animation (a JSON file, usually from the resources) in a loop, at the
// animation's own frame rate and only while the widget is visible.

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace rlottie {
class Animation;
}

namespace vantle {

class LottieView : public QWidget {
    Q_OBJECT
public:
    LottieView(const QString &path, QSize size, QWidget *parent = nullptr);
    ~LottieView() override;

    bool isLoaded() const { return m_animation != nullptr; }
    QString path() const { return m_path; }
    size_t frame() const { return m_frame; }
    size_t frameCount() const;

    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::unique_ptr<rlottie::Animation> m_animation;
    QString m_path;
    QSize m_size;
    QTimer m_timer;
    size_t m_frame = 0;
    QImage m_image;
    size_t m_rendered = size_t(-1);
};

} // namespace vantle
