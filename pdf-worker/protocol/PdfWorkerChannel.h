#pragma once

// The frames between the application and its PDF worker, over one private socketpair: a 4-byte
// big-endian length N, then N bytes (PdfWorkerProtocol.h says what they hold). A frame may carry
// open descriptors beside its bytes (SCM_RIGHTS), in order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UniqueFd.h"

namespace pavlune::PdfWorkerProtocol {

// Writes one frame with copies of `descriptors`; throws SystemError.
void writeFrame(int fd, std::string_view bytes, const std::vector<int>& descriptors = {});

// Reads one frame of at most `limit` bytes. Nothing at a clean end of the stream before a
// frame starts; throws SystemError on a read error and std::runtime_error on a cut or oversize
// frame. `deadlineMs`, when given, is a monotonic time in milliseconds after which the wait
// throws WorkerDeadline. Descriptors that came with the frame are appended to `descriptors`
// (close-on-exec); without it they are closed.
struct WorkerDeadline {};
std::optional<std::string> readFrame(int fd, std::size_t limit, std::optional<std::int64_t> deadlineMs = std::nullopt,
                                     std::vector<UniqueFd>* descriptors = nullptr);

std::int64_t monotonicMs();

}  // namespace pavlune::PdfWorkerProtocol
