#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QImage>

namespace pavlune::DocumentThumbnail {

// A page's preview from its content thumbnail with the handwriting thumbnail stretched over it
// (multiplied when `multiply`), turned by `rotation` (exactly 90, 180 or 270; any other value
// draws unrotated), at the content image's own resolution. Nothing when the content is no
// readable image or the result would be too large a bitmap; an unreadable handwriting image is
// left out.
std::optional<QImage> compose(const QByteArray& content, const std::optional<QByteArray>& handwrite, bool multiply,
                              std::int64_t rotation);

}  // namespace pavlune::DocumentThumbnail
