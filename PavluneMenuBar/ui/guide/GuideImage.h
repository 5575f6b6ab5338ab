#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <optional>

namespace pavlune {

// One picture of the setup guide from the "GuideAssets" folder. In a dark palette its dark
// variant is preferred when there is one. A missing or unreadable file shows nothing and takes no
// room. With a ratio the picture is at most ratio × 640 px wide and centred in the full width;
// otherwise it is `width` px wide (its own width without one) at the leading edge.
class GuideImage final : public QWidget {
    Q_OBJECT
public:
    GuideImage(QString name, std::optional<double> width, std::optional<double> widthRatio, QWidget* parent = nullptr,
               std::filesystem::path folder = {});

    // The picture loaded for the current palette; null when there is none.
    const QImage& image() const { return image_; }
    // A 1 px separator line along a rounded rectangle laid over the picture.
    void setOutline(double radius);
    // Makes the picture a button named `name` (its tooltip): it takes the focus, shows it with a
    // ring, and Space and Return click it as the mouse does.
    void makeButton(const QString& name);
    // A picture with a ratio is drawn at most this high, narrower by as much (none: no limit).
    void setHeightLimit(std::optional<int> limit);
    bool hasWidthRatio() const { return widthRatio_.has_value(); }
    // Where the picture is drawn in the widget.
    QRect pictureRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void load();
    QSizeF shownSize(double available) const;

    QString name_;
    std::optional<double> width_;
    std::optional<double> widthRatio_;
    std::filesystem::path folder_;
    QImage image_;
    bool dark_ = false;
    bool hiddenForMissing_ = false;
    std::optional<double> outline_;
    std::optional<int> heightLimit_;
};

}  // namespace pavlune
